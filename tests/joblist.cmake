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
