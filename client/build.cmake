# The 32-bit side of the relay: the client library (frames, BSD-like socket
# calls, a window for posted events) and ferrycat.
add_library(tcpferry_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ferry_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferry_database_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferry_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferry_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferry_select_call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferry_socket_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferry_sockets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferry_window.cpp)
target_include_directories(tcpferry_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tcpferry_client PUBLIC tcpferry_host_common Threads::Threads)

# ferrycat.cpp speaks only the client library; ferrycat_posix.cpp is its
# standard input and output, time and signals on Linux (ferrycat_host.h).
add_executable(ferrycat ${CMAKE_CURRENT_LIST_DIR}/ferrycat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ferrycat_posix.cpp)
target_link_libraries(ferrycat PRIVATE tcpferry_client)
add_dependencies(ferrycat tcpferry)
