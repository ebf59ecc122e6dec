add_executable(PlatformTest
  ${CMAKE_CURRENT_LIST_DIR}/TextConvTest.cpp
)
target_link_libraries(PlatformTest PRIVATE tavrel_platform GTest::gtest_main)
gtest_discover_tests(PlatformTest DISCOVERY_MODE PRE_TEST)
