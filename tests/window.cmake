# The side window, offscreen.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  add_executable(MainFormTest ${CMAKE_CURRENT_LIST_DIR}/MainFormTest.cpp)
  target_link_libraries(MainFormTest PRIVATE tavrel_ui Qt6::Test GTest::gtest)
  gtest_discover_tests(MainFormTest DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/MainFormTest;QT_QPA_PLATFORM=offscreen")
endif()
