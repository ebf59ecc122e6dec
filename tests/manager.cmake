# Print-job actions, client settings and the print-job action manager.
add_executable(PrintJobActionsTest ${CMAKE_CURRENT_LIST_DIR}/PrintJobActionsTest.cpp)
target_link_libraries(PrintJobActionsTest PRIVATE tavrel_client GTest::gtest_main)
gtest_discover_tests(PrintJobActionsTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/PrintJobActionsTest")

add_executable(TavrelClientSettingsTest ${CMAKE_CURRENT_LIST_DIR}/TavrelClientSettingsTest.cpp)
target_link_libraries(TavrelClientSettingsTest PRIVATE tavrel_client GTest::gtest_main)
gtest_discover_tests(TavrelClientSettingsTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/TavrelClientSettingsTest")

add_executable(PrintJobActionManagerTest ${CMAKE_CURRENT_LIST_DIR}/PrintJobActionManagerTest.cpp)
target_link_libraries(PrintJobActionManagerTest PRIVATE tavrel_client tavrel_demoserver GTest::gtest_main)
gtest_discover_tests(PrintJobActionManagerTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/PrintJobActionManagerTest")
