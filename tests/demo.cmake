# The demo business server: a scenario played on the test business server,
# for trying the client out and for the end-to-end tests of the program.
add_library(tavrel_demoserver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/demo/DemoServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo/ClientProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo/ProgramSeat.cpp)
target_include_directories(tavrel_demoserver PUBLIC ${CMAKE_CURRENT_LIST_DIR}/demo)
target_link_libraries(tavrel_demoserver PUBLIC tavrel_testserver)

add_executable(TavrelDemoServer ${CMAKE_CURRENT_LIST_DIR}/demo/TavrelDemoServer.cpp)
target_link_libraries(TavrelDemoServer PRIVATE tavrel_demoserver)
