// The transport under the BSD-like calls: the connection that carries each
// call to the server and fetches its reply block, and the server process.
// On Linux that is the host layer's task socket; on Win32 it is what a
// client on Windows has, WM_COPYDATA and DDEML.
#pragma once

#if defined(_WIN32)
#include "client/win32/dde_transport.h"
#else
#include "client/ferry_client.h"
#endif
