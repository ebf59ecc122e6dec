add_executable(WireTest
  ${CMAKE_CURRENT_LIST_DIR}/TavrelClientTypesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TavrelIPCryptTest.cpp
)
target_link_libraries(WireTest PRIVATE tavrel_client GTest::gtest_main)
gtest_discover_tests(WireTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/WireTest")
