add_executable(LogBench ${CMAKE_CURRENT_LIST_DIR}/LogBench.cpp)
target_link_libraries(LogBench PRIVATE tavrel_logging benchmark::benchmark)
