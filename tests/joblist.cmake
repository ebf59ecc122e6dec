# The job list: its entries, the window's answers, rebuild and preview,
# offscreen; and the real program's job list on an X display, clicked through
# xdotool.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  tavrel_add_offscreen_test(JobEntriesTest)
  tavrel_add_offscreen_test(JobListTest)
  tavrel_add_offscreen_test(JobListPressesTest)
  tavrel_add_display_test(JobListEndToEndTest 180)
endif()
