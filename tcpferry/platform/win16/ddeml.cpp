// DDEML over the real module. The program's callback is a near function:
// DDEML gets the exported far entry (ordinal 2, entry.S), which calls it.
#include <cstdint>

#include "tcpferry/platform/ddeml.h"
#include "tcpferry/platform/win16/far.h"

WIN16_IMPORT(DdeInitialize);
WIN16_IMPORT(DdeUninitialize);
WIN16_IMPORT(DdeCreateDataHandle);
WIN16_IMPORT(DdeCreateStringHandle);
WIN16_IMPORT(DdeQueryString);
WIN16_IMPORT(DdeNameService);

namespace win16 {

using layer::Pascal;

namespace {

// One callback serves every instance the program makes (it makes one).
PFNCALLBACK Callback = nullptr;

}  // namespace

UINT DdeInitialize(DWORD* instance, PFNCALLBACK callback, DWORD commands, DWORD reserved) {
  if (callback == nullptr) return DMLERR_INVALIDPARAMETER;
  // Set before the call: DDEML may call back before it returns.
  Callback = callback;
  return static_cast<UINT>(Pascal()
                               .Ptr(instance)
                               .Long(layer::FarEntry(layer::Win16DdeEntry))
                               .Long(commands)
                               .Long(reserved)
                               .Call(Imp_DdeInitialize));
}

BOOL DdeUninitialize(DWORD instance) {
  return static_cast<BOOL>(Pascal().Long(instance).Call(Imp_DdeUninitialize));
}

HSZ DdeCreateStringHandle(DWORD instance, LPCSTR text, int16_t codePage) {
  return Pascal()
      .Long(instance)
      .Ptr(text)
      .Word(static_cast<uint16_t>(codePage))
      .Call(Imp_DdeCreateStringHandle);
}

DWORD DdeQueryString(DWORD instance, HSZ string, LPSTR buffer, DWORD size, int16_t codePage) {
  return Pascal()
      .Long(instance)
      .Long(string)
      .Ptr(buffer)
      .Long(size)
      .Word(static_cast<uint16_t>(codePage))
      .Call(Imp_DdeQueryString);
}

HDDEDATA DdeNameService(DWORD instance, HSZ service, HSZ reserved, UINT command) {
  return Pascal().Long(instance).Long(service).Long(reserved).Word(command).Call(
      Imp_DdeNameService);
}

HDDEDATA DdeCreateDataHandle(DWORD instance, const void* data, DWORD size, DWORD offset, HSZ item,
                             UINT format, UINT commands) {
  return Pascal()
      .Long(instance)
      .Ptr(data)
      .Long(size)
      .Long(offset)
      .Long(item)
      .Word(format)
      .Word(commands)
      .Call(Imp_DdeCreateDataHandle);
}

}  // namespace win16

// The far DDEML callback's near half (entry.S), with type and format as
// 16-bit values whichever layout the caller used.
extern "C" win16::HDDEDATA Win16DdeProc(win16::UINT type, win16::UINT format,
                                        win16::HCONV conversation, win16::HSZ string1,
                                        win16::HSZ string2, win16::HDDEDATA data,
                                        win16::DWORD data1, win16::DWORD data2) {
  if (win16::Callback == nullptr) return 0;
  return win16::Callback(type, format, conversation, string1, string2, data, data1, data2);
}
