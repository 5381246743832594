# The relay's benchmarks, each a program that prints its figures next to a
# reference measured in the same run:
#   bench_tcpferry             round trips of call 40 against a Unix-socket ping-pong
#   bench_tcpferry_throughput  bulk TCP through the relay against the protocol's floor and
#                              direct loopback, and calls per second of a 64-byte send
#   bench_tcpferry_load        64 clients echoing 1 MiB each through one server, against
#                              one client, and the same on direct loopback
#   bench_tcpferry_soak        64 clients mixing valid calls, malformed frames and vanishing
#                              connections for 5 minutes (bench_tcpferry_soak SECONDS)
#   bench_ferrycat             ferrycat's bulk receive and send against the client library's
#                              recv and send through the relay
foreach(bench relay_roundtrip throughput load soak)
  if(bench STREQUAL relay_roundtrip)
    set(target bench_tcpferry)
  else()
    set(target bench_tcpferry_${bench})
  endif()
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/tcpferry/${bench}.cpp)
  target_link_libraries(${target} PRIVATE tcpferry_client Threads::Threads)
  target_compile_definitions(${target} PRIVATE TCPFERRY_PROGRAM_PATH="$<TARGET_FILE:tcpferry>")
  add_dependencies(${target} tcpferry)
endforeach()

add_executable(bench_ferrycat ${CMAKE_CURRENT_LIST_DIR}/tcpferry/ferrycat.cpp)
target_link_libraries(bench_ferrycat PRIVATE tcpferry_client Threads::Threads)
target_compile_definitions(bench_ferrycat PRIVATE TCPFERRY_PROGRAM_PATH="$<TARGET_FILE:tcpferry>"
  FERRYCAT_PATH="$<TARGET_FILE:ferrycat>")
add_dependencies(bench_ferrycat tcpferry ferrycat)
