# The relay's round-trip benchmark: prints its rate next to a plain
# Unix-socket ping-pong measured in the same run.
add_executable(bench_tcpferry ${CMAKE_CURRENT_LIST_DIR}/tcpferry/relay_roundtrip.cpp)
target_link_libraries(bench_tcpferry PRIVATE tcpferry_client)
target_compile_definitions(bench_tcpferry PRIVATE TCPFERRY_PROGRAM_PATH="$<TARGET_FILE:tcpferry>")
add_dependencies(bench_tcpferry tcpferry)
