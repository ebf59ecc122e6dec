# The job list: its entries, the window's answers, rebuild and preview, offscreen.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  foreach(test JobEntriesTest JobListTest)
    add_executable(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
    target_link_libraries(${test} PRIVATE tavrel_ui Qt6::Test GTest::gtest)
    gtest_discover_tests(${test} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/${test};QT_QPA_PLATFORM=offscreen")
  endforeach()
endif()

# The real program's job list on an X display, clicked through xdotool.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  add_executable(JobListEndToEndTest ${CMAKE_CURRENT_LIST_DIR}/JobListEndToEndTest.cpp)
  target_link_libraries(JobListEndToEndTest PRIVATE tavrel_demoserver GTest::gtest_main)
  target_compile_definitions(JobListEndToEndTest PRIVATE TAVREL_CLIENT_PROGRAM="$<TARGET_FILE:TavrelClient>")
  add_dependencies(JobListEndToEndTest TavrelClient)
  add_test(NAME JobListEndToEndTest
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:JobListEndToEndTest>)
  set_tests_properties(JobListEndToEndTest PROPERTIES
    RUN_SERIAL TRUE
    TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/JobListEndToEndTest")
endif()
