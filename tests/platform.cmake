add_executable(PlatformTest
  ${CMAKE_CURRENT_LIST_DIR}/TextConvTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TThreadTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoundedQueueTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TcpClientTest.cpp
)
target_link_libraries(PlatformTest PRIVATE tavrel_platform GTest::gtest_main)
gtest_discover_tests(PlatformTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/PlatformTest")
