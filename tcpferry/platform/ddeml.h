// DDEML as the relay server uses it: instances, string handles, service
// names, data handles and the server callback. Conversations are driven by
// the DDE_CONNECT, DDE_REQUEST and DDE_DISCONNECT frames that clients send
// to the task socket (host/frames.h).
//
// Data handles are checked: a handle that this instance did not make, or
// one that was already delivered and freed, yields no data; nothing ever
// reads memory through a handle value.
#pragma once

#include "tcpferry/platform/win16.h"

namespace win16 {

using HSZ = DWORD;
using HCONV = DWORD;
using HDDEDATA = DWORD;

using PFNCALLBACK = HDDEDATA (*)(UINT type, UINT format, HCONV conversation, HSZ string1,
                                 HSZ string2, HDDEDATA data, DWORD data1, DWORD data2);

// Transaction classes and types.
constexpr UINT XCLASS_BOOL = 0x1000;
constexpr UINT XCLASS_DATA = 0x2000;
constexpr UINT XCLASS_FLAGS = 0x4000;
constexpr UINT XCLASS_NOTIFICATION = 0x8000;
constexpr UINT XTYPF_NOBLOCK = 0x0002;
constexpr UINT XTYPF_NODATA = 0x0004;
constexpr UINT XTYPF_ACKREQ = 0x0008;

constexpr UINT XTYP_ERROR = 0x0000 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_ADVDATA = 0x0010 | XCLASS_FLAGS;
constexpr UINT XTYP_ADVREQ = 0x0020 | XCLASS_DATA | XTYPF_NOBLOCK;
constexpr UINT XTYP_ADVSTART = 0x0030 | XCLASS_BOOL;
constexpr UINT XTYP_ADVSTOP = 0x0040 | XCLASS_NOTIFICATION;
constexpr UINT XTYP_EXECUTE = 0x0050 | XCLASS_FLAGS;
constexpr UINT XTYP_CONNECT = 0x0060 | XCLASS_BOOL | XTYPF_NOBLOCK;                // 1062h
constexpr UINT XTYP_CONNECT_CONFIRM = 0x0070 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_XACT_COMPLETE = 0x0080 | XCLASS_NOTIFICATION;
constexpr UINT XTYP_POKE = 0x0090 | XCLASS_FLAGS;
constexpr UINT XTYP_REGISTER = 0x00A0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_REQUEST = 0x00B0 | XCLASS_DATA;                                // 20B0h
constexpr UINT XTYP_DISCONNECT = 0x00C0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;     // 80C2h
constexpr UINT XTYP_UNREGISTER = 0x00D0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_WILDCONNECT = 0x00E0 | XCLASS_DATA | XTYPF_NOBLOCK;

// Error codes (DdeInitialize, DdeGetLastError).
constexpr UINT DMLERR_NO_ERROR = 0;
constexpr UINT DMLERR_ADVACKTIMEOUT = 0x4000;
constexpr UINT DMLERR_BUSY = 0x4001;
constexpr UINT DMLERR_DATAACKTIMEOUT = 0x4002;
constexpr UINT DMLERR_DLL_NOT_INITIALIZED = 0x4003;
constexpr UINT DMLERR_DLL_USAGE = 0x4004;
constexpr UINT DMLERR_EXECACKTIMEOUT = 0x4005;
constexpr UINT DMLERR_INVALIDPARAMETER = 0x4006;
constexpr UINT DMLERR_LOW_MEMORY = 0x4007;
constexpr UINT DMLERR_MEMORY_ERROR = 0x4008;
constexpr UINT DMLERR_NOTPROCESSED = 0x4009;
constexpr UINT DMLERR_NO_CONV_ESTABLISHED = 0x400A;
constexpr UINT DMLERR_POKEACKTIMEOUT = 0x400B;
constexpr UINT DMLERR_POSTMSG_FAILED = 0x400C;
constexpr UINT DMLERR_REENTRANCY = 0x400D;
constexpr UINT DMLERR_SERVER_DIED = 0x400E;
constexpr UINT DMLERR_SYS_ERROR = 0x400F;
constexpr UINT DMLERR_UNADVACKTIMEOUT = 0x4010;
constexpr UINT DMLERR_UNFOUND_QUEUE_ID = 0x4011;

// DdeNameService commands.
constexpr UINT DNS_REGISTER = 0x0001;
constexpr UINT DNS_UNREGISTER = 0x0002;
constexpr UINT DNS_FILTERON = 0x0004;
constexpr UINT DNS_FILTEROFF = 0x0008;

// DdeCreateDataHandle flags.
constexpr UINT HDATA_APPOWNED = 0x0001;

// Code pages of string handles.
constexpr int16_t CP_WINANSI = 1004;

// A string handle holds at most this many characters (an atom's limit).
constexpr uint16_t DDE_MAX_STRING = 255;

// afCmd is accepted and not looked at. Fails (DMLERR_SYS_ERROR) only when the
// task has no runtime folder, or DMLERR_INVALIDPARAMETER without a callback.
UINT DdeInitialize(DWORD* instance, PFNCALLBACK callback, DWORD commands, DWORD reserved);
// Ends the instance: its service names are unregistered, its conversations,
// string and data handles are dropped.
BOOL DdeUninitialize(DWORD instance);
UINT DdeGetLastError(DWORD instance);

// String handles compare ignoring case; equal strings share one handle.
// 0 for an empty or over-long string.
HSZ DdeCreateStringHandle(DWORD instance, LPCSTR text, int16_t codePage);
BOOL DdeFreeStringHandle(DWORD instance, HSZ string);
// Copies at most size-1 characters and a NUL; returns the number copied, or
// the string's length when buffer is null; 0 for an unknown handle.
DWORD DdeQueryString(DWORD instance, HSZ string, LPSTR buffer, DWORD size, int16_t codePage);

// DNS_REGISTER makes dde/<name> in the runtime folder, linked to the task
// socket; DNS_UNREGISTER removes it (service 0: all of the instance's).
// Returns nonzero on success.
HDDEDATA DdeNameService(DWORD instance, HSZ service, HSZ reserved, UINT command);

// The handle holds size + offset bytes: zeros, then size bytes from data
// (zeros too when data is null). 0 when the instance is unknown or too many
// handles are waiting to be fetched. Unless HDATA_APPOWNED, DDEML frees the
// handle once it has delivered it as the answer to a request.
HDDEDATA DdeCreateDataHandle(DWORD instance, const void* data, DWORD size, DWORD offset,
                             HSZ item, UINT format, UINT commands);
// Copies at most size bytes from offset; returns the number copied, or the
// handle's size when buffer is null; 0 for an unknown handle.
DWORD DdeGetData(HDDEDATA data, void* buffer, DWORD size, DWORD offset);
BOOL DdeFreeDataHandle(HDDEDATA data);

}  // namespace win16
