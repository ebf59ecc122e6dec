# The server interface and its connection threads, against the test business server.
add_executable(BusinessServerInterfaceTest ${CMAKE_CURRENT_LIST_DIR}/BusinessServerInterfaceTest.cpp)
target_include_directories(BusinessServerInterfaceTest PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(BusinessServerInterfaceTest PRIVATE tavrel_testserver tavrel_client GTest::gtest_main)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/BusinessServerInterfaceTest)
gtest_discover_tests(BusinessServerInterfaceTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/BusinessServerInterfaceTest")
# The connection against a misbehaving network: the test enters private mount
# and network namespaces of its own, to give names their addresses and to take
# its loopback link down.
add_executable(NetworkFaultsTest ${CMAKE_CURRENT_LIST_DIR}/NetworkFaultsTest.cpp)
target_include_directories(NetworkFaultsTest PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(NetworkFaultsTest PRIVATE tavrel_testserver tavrel_client GTest::gtest)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/NetworkFaultsTest)
gtest_discover_tests(NetworkFaultsTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/NetworkFaultsTest")
