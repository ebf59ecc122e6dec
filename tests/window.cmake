# The side window and the single-instance channel, offscreen; and the real
# program on an X display against the demo business server.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  tavrel_add_offscreen_test(MainFormTest)
  tavrel_add_offscreen_test(ComboBoxTest)
  tavrel_add_offscreen_test(SingleInstanceTest)
  tavrel_add_display_test(TavrelClientTest 240)
endif()
