add_executable(CryptBench ${CMAKE_CURRENT_LIST_DIR}/CryptBench.cpp)
target_link_libraries(CryptBench PRIVATE tavrel_client benchmark::benchmark OpenSSL::Crypto)
