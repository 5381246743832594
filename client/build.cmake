# The 32-bit side of the relay: the client library.
add_library(tcpferry_client STATIC ${CMAKE_CURRENT_LIST_DIR}/ferry_client.cpp)
target_include_directories(tcpferry_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tcpferry_client PUBLIC tcpferry_host_common)
