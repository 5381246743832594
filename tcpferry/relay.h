// TCPFERRY: the relay server's globals, entry points and call dispatch.
#pragma once

#include <cstdint>

#include "tcpferry/call_table.h"
#include "tcpferry/platform/ddeml.h"
#include "tcpferry/platform/win16.h"
#include "tcpferry/platform/winsock.h"

// --- Start-up, window and DDE service (server.cpp) ---

extern win16::HWND ServerWindow;   // the hidden window; its handle names the service
extern win16::DWORD DdeInstance;   // filled by DdeInitialize
extern win16::HSZ ServiceName;     // the registered service name; 0 when none
extern int16_t DdeMode;            // 1 when started with a non-empty command line
extern int16_t WinsockStarted;     // set by call 44, cleared by a successful call 45
extern int16_t (*StartDde)();      // PlainDdeSetup, or ServiceDdeSetup in DDE mode

int16_t PlainDdeSetup();
int16_t ServiceDdeSetup();

// Exported by ordinal: 1 the window procedure, 2 the DDEML callback.
win16::LRESULT EVENTHANDLER(win16::HWND window, win16::UINT message, win16::WPARAM wParam,
                            win16::LPARAM lParam);
win16::HDDEDATA DDECALLBACK16(win16::UINT type, win16::UINT format, win16::HCONV conversation,
                              win16::HSZ string1, win16::HSZ string2, win16::HDDEDATA data,
                              win16::DWORD data1, win16::DWORD data2);

// --- Call dispatch and wire format (dispatch.cpp) ---

// One relayed call: takes the COPYDATASTRUCT of its WM_COPYDATA message and
// returns the message's 32-bit result. The request data may be changed (it
// is the server's copy; the client never sees it).
using CallHandler = int32_t (*)(win16::COPYDATASTRUCT* request);

// The handler of each call, by call index (wParam; the calls are named in
// call_table.h); a null entry has no handler.
extern const CallHandler CallTable[call::kCount];  // call_table.cpp

// WM_COPYDATA: the handler of entry `index`. An index outside the table
// fails with WSAEINVAL, an entry without a handler with WSAEOPNOTSUPP; both
// return -1 and reach no handler.
int32_t DispatchCall(win16::WPARAM index, win16::COPYDATASTRUCT* request);

// The reply fetch's item name as a handle: hexadecimal as strtol reads it
// with base 16, clamped to the signed 32-bit range.
int32_t ParseItemHandle(const char* text);

// Field access in request and reply blocks: little-endian, at byte offsets
// (call_table.h names them). A 16-bit field put at a 32-bit field's offset
// sets the low 16 bits and keeps the high 16.
uint32_t GetField32(const void* block, uint32_t offset);
uint16_t GetLow16(const void* block, uint32_t offset);
uint16_t GetField16(const void* block, uint32_t offset);
void PutField32(void* block, uint32_t offset, uint32_t value);
void PutField16(void* block, uint32_t offset, uint16_t value);

// An in-place request must reach at least `end` bytes (the end of the last
// field the call reads). Returns 1 if it does; else sets WSAEFAULT and
// returns 0, and the call returns its failure result.
int16_t RequestReaches(const win16::COPYDATASTRUCT* request, uint32_t end);

// A copied request: min(cbData, size) bytes into the handler's own block of
// `size` bytes, and zeros in whatever a shorter request leaves uncovered.
void CopyRequest(const win16::COPYDATASTRUCT* request, void* block, uint32_t size);

// A reply block as the call's result: a DDE data handle of `size` bytes of
// `block`, which the client fetches once; 0 when no handle could be made.
int32_t ReplyBlock(const void* block, uint32_t size);
// A data result: the handle of the reply block, or -1 with WSAENOBUFS when
// no handle could be made (a 0 would read as "nothing to deliver" and
// hide data that was taken from the socket).
int32_t DataReply(const void* block, uint32_t size);

// Calls 40-45: start-up, clean-up and the last error.
int32_t CallWSAGetLastError(win16::COPYDATASTRUCT* request);
int32_t CallWSASetLastError(win16::COPYDATASTRUCT* request);
int32_t CallWSACancelBlockingCall(win16::COPYDATASTRUCT* request);
int32_t CallWSAIsBlocking(win16::COPYDATASTRUCT* request);
int32_t CallWSAStartup(win16::COPYDATASTRUCT* request);
int32_t CallWSACleanup(win16::COPYDATASTRUCT* request);
