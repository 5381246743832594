# TCPFERRY: the relay server over its Win16 + WinSock 1.1 layer.
#
#   tcpferry_host_common  runtime folder and frames (also used by the client)
#   tcpferry_platform     the host Win16 layer: task, USER, KERNEL, DDEML, WinSock
#   tcpferry_core         the server's own code, without its call table
#   tcpferry_start        the start-up code that calls WinMain (an object library)
#   tcpferry              the program: start-up + call table + core
#
# The call table is kept out of tcpferry_core so that a test build of the
# server can bring a table of its own.
set(tcpferry_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(tcpferry_host_common STATIC
  ${tcpferry_dir}/platform/host/runtime.cpp
  ${tcpferry_dir}/platform/host/frames.cpp
  ${tcpferry_dir}/platform/host/byte_order.cpp)
target_include_directories(tcpferry_host_common PUBLIC ${PROJECT_SOURCE_DIR})

file(GLOB tcpferry_platform_sources CONFIGURE_DEPENDS ${tcpferry_dir}/platform/host/*.cpp)
list(REMOVE_ITEM tcpferry_platform_sources
  ${tcpferry_dir}/platform/host/runtime.cpp
  ${tcpferry_dir}/platform/host/frames.cpp
  ${tcpferry_dir}/platform/host/byte_order.cpp
  ${tcpferry_dir}/platform/host/main.cpp)
add_library(tcpferry_platform STATIC ${tcpferry_platform_sources})
target_link_libraries(tcpferry_platform PUBLIC tcpferry_host_common)

file(GLOB tcpferry_core_sources CONFIGURE_DEPENDS ${tcpferry_dir}/*.cpp)
list(REMOVE_ITEM tcpferry_core_sources ${tcpferry_dir}/call_table.cpp)
add_library(tcpferry_core STATIC ${tcpferry_core_sources})
target_link_libraries(tcpferry_core PUBLIC tcpferry_platform)

# The system code sees the platform headers and the C headers of the 16-bit
# run time only, in this build as in TCPFERRY.EXE's: a host header does not
# build (the host's C library still provides memcpy, malloc and the rest).
set(tcpferry_system_flags -nostdinc -nostdinc++ -I${PROJECT_SOURCE_DIR}/rt16/include)
target_compile_options(tcpferry_core PRIVATE ${tcpferry_system_flags})
set_source_files_properties(${tcpferry_dir}/call_table.cpp PROPERTIES
  COMPILE_OPTIONS "${tcpferry_system_flags}")

add_library(tcpferry_start OBJECT ${tcpferry_dir}/platform/host/main.cpp)
target_include_directories(tcpferry_start PRIVATE ${PROJECT_SOURCE_DIR})

add_executable(tcpferry ${tcpferry_dir}/call_table.cpp $<TARGET_OBJECTS:tcpferry_start>)
target_link_libraries(tcpferry PRIVATE tcpferry_core)

# TCPFERRY.EXE: the same system code (every tcpferry/*.cpp, call table
# included) over the Win16 layer in platform/win16, which calls the real
# KERNEL, USER, DDEML and WINSOCK.
file(GLOB tcpferry_system_sources CONFIGURE_DEPENDS ${tcpferry_dir}/*.cpp)
add_win16_program(tcpferry_win16 OUTPUT TCPFERRY.EXE
  LAYER ${tcpferry_dir}/platform/win16
  SOURCES ${tcpferry_system_sources}
  MODULE TCPFERRY DESCRIPTION "TCPFERRY: WinSock 1.1 calls relayed for 32-bit clients"
  HEAP 40960
  INDIRECT
    WinMain=PlainDdeSetup,ServiceDdeSetup
    DispatchCall=CallAccept,CallBind,CallCloseSocket,CallConnect,CallGetHostByAddr,CallGetHostByName,CallGetHostName,CallGetPeerName,CallGetProtoByName,CallGetProtoByNumber,CallGetServByName,CallGetServByPort,CallGetSockName,CallGetSockOpt,CallIoctlSocket,CallListen,CallRecv,CallRecvFrom,CallSelect,CallSend,CallSendTo,CallSetSockOpt,CallShutdown,CallSocket,CallWSAAsyncSelect,CallWSACancelBlockingCall,CallWSACleanup,CallWSAGetLastError,CallWSAIsBlocking,CallWSASetLastError,CallWSAStartup
    Win16WindowProc=EVENTHANDLER
    CallWithCopyData=EVENTHANDLER
    Win16DdeProc=DDECALLBACK16
    NameCall=getpeername,getsockname)
