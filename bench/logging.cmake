add_executable(LogBench ${CMAKE_CURRENT_LIST_DIR}/LogBench.cpp)
target_link_libraries(LogBench PRIVATE tavrel_logging benchmark::benchmark)
# spdlog is the reference of the saturation runs; without the package only the
# client's own figures are measured.
find_package(spdlog QUIET)
if(spdlog_FOUND)
  target_link_libraries(LogBench PRIVATE spdlog::spdlog)
  target_compile_definitions(LogBench PRIVATE TAVREL_HAVE_SPDLOG)
endif()
