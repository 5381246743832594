# The relay's Win32 client under Wine: call sequences against both builds,
# ferrycat.exe, the transport's reply fetches. The tests share one Wine
# prefix in the build folder and one wineserver, started by the fixture test
# wine_up and ended by wine_down. Without wine or the Win32 build, one test
# says so and is skipped.
set(wine_tests_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(ferry_calls ${wine_tests_dir}/ferry_calls.cpp)
target_link_libraries(ferry_calls PRIVATE tcpferry_client)
target_include_directories(ferry_calls PRIVATE ${PROJECT_SOURCE_DIR})

find_program(WINE_PROGRAM wine)
if(NOT WINE_PROGRAM OR NOT TARGET win32_client)
  add_test(NAME wine_tests_skipped
    COMMAND sh -c "echo 'Wine tests skipped: wine or the mingw-w64 cross compiler is not installed'; exit 77")
  set_tests_properties(wine_tests_skipped PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

add_executable(test_wine ${wine_tests_dir}/wine_client_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/tcpferry/loopback.cpp)
target_include_directories(test_wine PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(test_wine PRIVATE GTest::gtest_main Threads::Threads)
target_compile_definitions(test_wine PRIVATE
  WINE_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
  WINE_ENV_PATH="${wine_tests_dir}/wine-env"
  FERRY_CALLS_PATH="$<TARGET_FILE:ferry_calls>"
  TCPFERRY_HOST_PATH="$<TARGET_FILE:tcpferry>"
  FERRYCAT_HOST_PATH="$<TARGET_FILE:ferrycat>")
add_dependencies(test_wine win32_client ferry_calls tcpferry ferrycat)

add_test(NAME wine_up COMMAND ${wine_tests_dir}/wine-env up ${CMAKE_BINARY_DIR}/wine-prefix)
add_test(NAME wine_down COMMAND ${wine_tests_dir}/wine-env down ${CMAKE_BINARY_DIR}/wine-prefix)
set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
gtest_discover_tests(test_wine
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_prefix TIMEOUT 300
  DISCOVERY_TIMEOUT 60)
