add_executable(LogBench ${CMAKE_CURRENT_LIST_DIR}/LogBench.cpp)
target_link_libraries(LogBench PRIVATE tavrel_logging benchmark::benchmark)
# spdlog is the reference of the saturation runs (scripts/install-deps installs
# it); without the package only the client's own figures are measured, and the
# program says so when it runs.
find_package(spdlog QUIET)
if(spdlog_FOUND)
  target_link_libraries(LogBench PRIVATE spdlog::spdlog)
  target_compile_definitions(LogBench PRIVATE TAVREL_HAVE_SPDLOG)
else()
  message(WARNING "spdlog not found (Debian package libspdlog-dev): LogBench will measure the client alone, "
                  "without its references")
endif()
