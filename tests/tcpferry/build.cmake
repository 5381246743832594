# TCPFERRY tests: real server processes over a temporary runtime folder,
# driven through the client library.
set(tcpferry_tests_dir ${CMAKE_CURRENT_LIST_DIR})

# The real server's code with a call table that adds two test calls.
add_executable(tcpferry_testserver
  ${tcpferry_tests_dir}/testserver/test_call_table.cpp
  ${tcpferry_tests_dir}/testserver/test_calls.cpp
  $<TARGET_OBJECTS:tcpferry_start>)
target_include_directories(tcpferry_testserver PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tcpferry_testserver PRIVATE tcpferry_core)

file(GLOB tcpferry_test_sources CONFIGURE_DEPENDS ${tcpferry_tests_dir}/*.cpp)
add_executable(test_tcpferry ${tcpferry_test_sources} ${PROJECT_SOURCE_DIR}/tcpferry/call_table.cpp)
target_include_directories(test_tcpferry PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(test_tcpferry PRIVATE tcpferry_client tcpferry_core
  GTest::gtest_main Threads::Threads)
target_compile_definitions(test_tcpferry PRIVATE
  TCPFERRY_PROGRAM_PATH="$<TARGET_FILE:tcpferry>"
  TCPFERRY_TESTSERVER_PATH="$<TARGET_FILE:tcpferry_testserver>"
  FERRYCAT_PATH="$<TARGET_FILE:ferrycat>")
add_dependencies(test_tcpferry tcpferry tcpferry_testserver ferrycat)
gtest_discover_tests(test_tcpferry
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  PROPERTIES TIMEOUT 60
  DISCOVERY_TIMEOUT 60)
