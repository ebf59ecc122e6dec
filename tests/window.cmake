# The side window, offscreen.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  add_executable(MainFormTest ${CMAKE_CURRENT_LIST_DIR}/MainFormTest.cpp)
  target_link_libraries(MainFormTest PRIVATE tavrel_ui Qt6::Test GTest::gtest)
  gtest_discover_tests(MainFormTest DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/MainFormTest;QT_QPA_PLATFORM=offscreen")
endif()

# The real program on an X display against the demo business server. The
# program always uses port 10049, so this test runs alone.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  add_executable(TavrelClientTest ${CMAKE_CURRENT_LIST_DIR}/TavrelClientTest.cpp)
  target_link_libraries(TavrelClientTest PRIVATE tavrel_demoserver GTest::gtest_main)
  target_compile_definitions(TavrelClientTest PRIVATE TAVREL_CLIENT_PROGRAM="$<TARGET_FILE:TavrelClient>")
  add_dependencies(TavrelClientTest TavrelClient)
  add_test(NAME TavrelClientTest
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:TavrelClientTest>)
  set_tests_properties(TavrelClientTest PROPERTIES
    RUN_SERIAL TRUE
    TIMEOUT 240
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/TavrelClientTest")
endif()
