if(TAVREL_BUILD_TESTS)
  add_executable(BusinessServerProtocolTest
    ${CMAKE_CURRENT_LIST_DIR}/BusinessServerProtocolTest.cpp
  )
  target_link_libraries(BusinessServerProtocolTest PRIVATE tavrel_client tavrel_testserver GTest::gtest_main)
  gtest_discover_tests(BusinessServerProtocolTest DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/BusinessServerProtocolTest")
endif()
