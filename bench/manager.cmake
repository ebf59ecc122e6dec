add_executable(ManagerBench ${CMAKE_CURRENT_LIST_DIR}/ManagerBench.cpp)
target_link_libraries(ManagerBench PRIVATE tavrel_client tavrel_testserver benchmark::benchmark)
