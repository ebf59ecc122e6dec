# The test business server: a protocol peer of our own for every test that
# talks to a server, and for the demo program.
add_library(tavrel_testserver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/server/TestBusinessServer.cpp
)
target_include_directories(tavrel_testserver PUBLIC ${CMAKE_CURRENT_LIST_DIR}/server)
target_link_libraries(tavrel_testserver PUBLIC tavrel_client)
