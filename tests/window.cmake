# The side window, the single-instance channel and the stop signals, offscreen;
# and the real program on an X display against the demo business server.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  tavrel_add_offscreen_test(MainFormTest)
  tavrel_add_offscreen_test(ComboBoxTest)
  tavrel_add_offscreen_test(SingleInstanceTest)
  tavrel_add_offscreen_test(QuitOnSignalsTest)
  tavrel_add_display_test(TavrelClientTest 180)
endif()
