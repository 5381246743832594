# The Win32 side of the relay (client library, ferrycat.exe, the programs
# that the tests and benchmarks run under Wine), built by its own CMake
# project with the mingw-w64 toolchain into build/win32. Left out, with a
# note, when the cross compiler is missing.
find_program(MINGW_I686_CXX i686-w64-mingw32-g++-posix)
if(MINGW_I686_CXX)
  include(ExternalProject)
  set(WIN32_CLIENT_DIR ${CMAKE_BINARY_DIR}/win32)
  ExternalProject_Add(win32_client
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/client/win32
    BINARY_DIR ${WIN32_CLIENT_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DFERRY_SOURCE_ROOT=${PROJECT_SOURCE_DIR}
      -DPROJECT_VERSION_TEXT=${PROJECT_VERSION}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
else()
  message(STATUS "i686-w64-mingw32-g++-posix not found: the Win32 client is not built")
endif()
