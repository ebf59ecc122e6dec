# Tests of the logging and utilities area: one executable per unit, each
# with a HOME of its own (the tests themselves switch to private temporary
# folders wherever they write).
foreach(unit TavrelLog TavrelUtils UserFunctions TavrelIniFile FileDevice)
  add_executable(${unit}Test ${CMAKE_CURRENT_LIST_DIR}/${unit}Test.cpp)
  target_link_libraries(${unit}Test PRIVATE tavrel_logging GTest::gtest_main)
  target_compile_definitions(${unit}Test PRIVATE TAVREL_EXPECTED_VERSION="${PROJECT_VERSION}")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/${unit}Test)
  gtest_discover_tests(${unit}Test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/${unit}Test")
endforeach()
# Processes flooding one log folder, its history folder on the same or on
# another file system, full or read-only.
add_executable(TavrelLogFlood ${CMAKE_CURRENT_LIST_DIR}/TavrelLogFlood.cpp)
target_link_libraries(TavrelLogFlood PRIVATE tavrel_logging)
add_executable(SharedLogFolderTest ${CMAKE_CURRENT_LIST_DIR}/SharedLogFolderTest.cpp)
target_link_libraries(SharedLogFolderTest PRIVATE GTest::gtest_main)
add_dependencies(SharedLogFolderTest TavrelLogFlood)
target_compile_definitions(SharedLogFolderTest PRIVATE TAVREL_LOG_FLOOD="$<TARGET_FILE:TavrelLogFlood>")
gtest_discover_tests(SharedLogFolderTest DISCOVERY_MODE PRE_TEST)
# The client's connection and job list against the test business server while
# its logging configuration is broken.
add_executable(LoggingEndToEndTest ${CMAKE_CURRENT_LIST_DIR}/LoggingEndToEndTest.cpp)
target_link_libraries(LoggingEndToEndTest PRIVATE tavrel_client tavrel_testserver GTest::gtest_main)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/LoggingEndToEndTest)
gtest_discover_tests(LoggingEndToEndTest DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/LoggingEndToEndTest")
# The real program on an X display while no regular file stands where its log
# or error file goes; offscreen, in a network namespace of its own, while no
# regular file stands where a settings file goes.
if(TAVREL_BUILD_TESTS AND TAVREL_BUILD_UI)
  tavrel_add_display_test(LogFileProgramTest 180)
  add_executable(IniFileProgramTest ${CMAKE_CURRENT_LIST_DIR}/IniFileProgramTest.cpp)
  target_link_libraries(IniFileProgramTest PRIVATE tavrel_demoserver GTest::gtest_main)
  target_compile_definitions(IniFileProgramTest PRIVATE TAVREL_CLIENT_PROGRAM="$<TARGET_FILE:TavrelClient>")
  add_dependencies(IniFileProgramTest TavrelClient)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/IniFileProgramTest)
  gtest_discover_tests(IniFileProgramTest DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/testhome/IniFileProgramTest")
endif()
