add_executable(ReceiveBench ${CMAKE_CURRENT_LIST_DIR}/ReceiveBench.cpp)
target_link_libraries(ReceiveBench PRIVATE tavrel_client tavrel_testserver benchmark::benchmark OpenSSL::Crypto)
