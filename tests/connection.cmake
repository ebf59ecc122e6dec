# The server interface and its connection threads, against the test business server.
add_executable(BusinessServerInterfaceTest ${CMAKE_CURRENT_LIST_DIR}/BusinessServerInterfaceTest.cpp)
target_include_directories(BusinessServerInterfaceTest PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(BusinessServerInterfaceTest PRIVATE tavrel_testserver tavrel_client GTest::gtest_main)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/BusinessServerInterfaceTest)
gtest_discover_tests(BusinessServerInterfaceTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/BusinessServerInterfaceTest")
