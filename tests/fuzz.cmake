# libFuzzer harnesses of the protocol decoders (clang only). For coverage of
# the libraries themselves, configure with
# -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined, as scripts/fuzz does.
if(TAVREL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzzers need clang (CXX=clang++)")
  endif()
  foreach(harness ProcessCommand MessageFrame)
    add_executable(Fuzz${harness} ${CMAKE_CURRENT_LIST_DIR}/fuzz/Fuzz${harness}.cpp)
    target_compile_options(Fuzz${harness} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(Fuzz${harness} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(Fuzz${harness} PRIVATE tavrel_client)
  endforeach()
endif()
