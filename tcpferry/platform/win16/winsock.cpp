// WinSock 1.1 over the real WINSOCK module. Sockets, ints and lengths are
// 16-bit words, longs and far pointers two; the structures the program
// hands over (sockaddr, fd_set, timeval, linger) already have the 16-bit
// stack's layout. What WinSock hands back through far pointers (the
// database entries, WSADATA) is copied into DGROUP.
//
// Blocking calls. A WinSock 1.1 stack runs its blocking hook while a
// blocking call waits, so that the task's messages (a client's next
// WM_COPYDATA, DDE transactions) are served meanwhile, nested in the call.
// Wine's 16-bit WinSock hands each call to its 32-bit one, which blocks the
// whole task instead: every other client call would wait for the blocked
// one, and none could cancel it. So the layer waits itself, on any stack.
// Every socket is non-blocking at the stack, whatever the client asked, and
// each call is tried at once: a call that can finish costs the stack call
// alone. One that reports WSAEWOULDBLOCK on a socket the client left
// blocking claims the task's one blocking slot (a second such call is
// refused with WSAEINPROGRESS), waits for its socket in short slices of
// select, runs the default blocking hook between them, and is tried again.
// WSACancelBlockingCall, or WM_QUIT among the messages, ends the wait with
// WSAEINTR. A call that can finish at once is never refused. connect and
// closesocket on a blocking socket run with the stack socket made blocking
// for the call (over loopback a connect does not wait; a lingering close
// waits as the client asked); the database calls are left to the stack.
#include <cstdint>
#include <cstring>

#include "tcpferry/platform/win16/far.h"
#include "tcpferry/platform/winsock.h"

WIN16_IMPORT(accept);
WIN16_IMPORT(bind);
WIN16_IMPORT(closesocket);
WIN16_IMPORT(connect);
WIN16_IMPORT(getpeername);
WIN16_IMPORT(getsockname);
WIN16_IMPORT(getsockopt);
WIN16_IMPORT(ioctlsocket);
WIN16_IMPORT(listen);
WIN16_IMPORT(recv);
WIN16_IMPORT(recvfrom);
WIN16_IMPORT(select);
WIN16_IMPORT(send);
WIN16_IMPORT(sendto);
WIN16_IMPORT(setsockopt);
WIN16_IMPORT(shutdown);
WIN16_IMPORT(socket);
WIN16_IMPORT(gethostbyaddr);
WIN16_IMPORT(gethostbyname);
WIN16_IMPORT(getprotobyname);
WIN16_IMPORT(getprotobynumber);
WIN16_IMPORT(getservbyname);
WIN16_IMPORT(getservbyport);
WIN16_IMPORT(gethostname);
WIN16_IMPORT(WSAAsyncSelect);
WIN16_IMPORT(WSAGetLastError);
WIN16_IMPORT(WSASetLastError);
WIN16_IMPORT(WSACancelBlockingCall);
WIN16_IMPORT(WSAIsBlocking);
WIN16_IMPORT(WSAStartup);
WIN16_IMPORT(WSACleanup);
WIN16_IMPORT(__WSAFDIsSet);

namespace win16 {
namespace {

// The stack's own select, which the layer's blocking waits are made of.
int16_t StackSelect(int16_t ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                    const timeval* timeout) {
  return static_cast<int16_t>(layer::Pascal()
                                  .Word(static_cast<uint16_t>(ignored))
                                  .Ptr(readSet)
                                  .Ptr(writeSet)
                                  .Ptr(exceptSet)
                                  .Ptr(timeout)
                                  .Call(Imp_select));
}

// One slice of a blocking wait: short enough that a nested call is served
// at once, long enough not to spin.
constexpr uint16_t kSliceMs = 20;

struct BlockingState {
  int16_t active;     // a call of the task is waiting
  int16_t cancelled;  // WSACancelBlockingCall came meanwhile
  uint16_t nonBlockingCount;
  SOCKET nonBlocking[FD_SETSIZE];  // the client's FIONBIO or WSAAsyncSelect
} Blocking;

// Whether the client asked for `s` to be non-blocking; the stack socket is
// non-blocking in any case.
bool IsNonBlocking(SOCKET s) {
  for (uint16_t i = 0; i < Blocking.nonBlockingCount; ++i)
    if (Blocking.nonBlocking[i] == s) return true;
  return false;
}

void SetNonBlocking(SOCKET s, bool on) {
  for (uint16_t i = 0; i < Blocking.nonBlockingCount; ++i) {
    if (Blocking.nonBlocking[i] != s) continue;
    if (!on) Blocking.nonBlocking[i] = Blocking.nonBlocking[--Blocking.nonBlockingCount];
    return;
  }
  if (on && Blocking.nonBlockingCount < FD_SETSIZE)
    Blocking.nonBlocking[Blocking.nonBlockingCount++] = s;
}

// The stack's own FIONBIO, whatever the client asked.
int16_t StackNonBlocking(SOCKET s, u_long on) {
  return static_cast<int16_t>(
      layer::Pascal().Word(s).Long(static_cast<uint32_t>(FIONBIO)).Ptr(&on).Call(Imp_ioctlsocket));
}

int16_t Ready(SOCKET s, bool write, uint16_t milliseconds) {
  fd_set set;
  set.fd_count = 1;
  set.fd_array[0] = s;
  timeval wait{0, static_cast<int32_t>(milliseconds) * 1000};
  return StackSelect(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait);
}

// Claims the blocking slot; 0 with WSAEINPROGRESS when it is taken.
int16_t StartWait() {
  if (Blocking.active) {
    WSASetLastError(WSAEINPROGRESS);
    return 0;
  }
  Blocking.active = 1;
  Blocking.cancelled = 0;
  return 1;
}

// One round of the blocking hook; 0 (and the slot given back, WSAEINTR)
// when the wait is to end.
int16_t KeepWaiting() {
  if (layer::DispatchPending() && !Blocking.cancelled) return 1;
  Blocking.active = 0;
  WSASetLastError(WSAEINTR);
  return 0;
}

// Waits in slices until `s` is ready (or select fails on it, and the call
// tried next reports why). 0 when the wait was ended (WSAEINTR).
int16_t WaitFor(SOCKET s, bool write) {
  do {
    if (!KeepWaiting()) return 0;
  } while (Ready(s, write, kSliceMs) == 0);
  return 1;
}

// Whether a failed call is one to wait for: the stack would have had to
// block, and the client did not make the socket non-blocking.
bool MustWait(SOCKET s) { return !IsNonBlocking(s) && WSAGetLastError() == WSAEWOULDBLOCK; }

// A call that may have to wait: `attempt` makes the stack call once. The
// failure of an attempt is read only when it failed.
template <typename Attempt>
int16_t TryOrWait(SOCKET s, bool write, Attempt attempt) {
  int16_t result = attempt();
  if (result != SOCKET_ERROR || !MustWait(s)) return result;
  if (!StartWait()) return SOCKET_ERROR;
  do {
    if (!WaitFor(s, write)) return SOCKET_ERROR;
    result = attempt();
  } while (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK);
  Blocking.active = 0;
  return result;
}

// A stack call made with the stack socket blocking, as the client's is,
// and non-blocking again after it (unless the call closed it): FIONBIO
// around the calls that differ on a non-blocking socket and are rare
// (connect, closesocket). The call's own error is the one left.
template <typename Call>
int16_t AsBlocking(SOCKET s, bool closes, Call call) {
  if (IsNonBlocking(s) || StackNonBlocking(s, 0) != 0) return call();
  int16_t result = call();
  if (closes && result == 0) return result;
  int16_t error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
  StackNonBlocking(s, 1);
  if (result == SOCKET_ERROR) WSASetLastError(error);
  return result;
}

// A negative length is WSAEINVAL, as a 1.1 stack has it: Wine's 16-bit
// stack hands it on to its 32-bit send as a huge size, and the call never
// returns.
int16_t BadLength(int16_t length) {
  if (length >= 0) return 0;
  WSASetLastError(WSAEINVAL);
  return 1;
}

// A select time-out in milliseconds; 0xFFFFFFFF for none (wait for ever).
uint32_t Milliseconds(const timeval* timeout) {
  if (timeout == nullptr || timeout->tv_sec < 0 || timeout->tv_sec > 2000000) return 0xFFFFFFFF;
  int32_t usec = timeout->tv_usec > 0 ? timeout->tv_usec : 0;
  return static_cast<uint32_t>(timeout->tv_sec) * 1000u + static_cast<uint32_t>(usec) / 1000u;
}

}  // namespace
}  // namespace win16

namespace win16 {

using layer::Pascal;

static_assert(sizeof(sockaddr) == 16 && sizeof(fd_set) == 130 && sizeof(timeval) == 8 &&
              sizeof(linger) == 4);

namespace {

int16_t Int(uint32_t result) { return static_cast<int16_t>(result); }
u_short Word(int16_t value) { return static_cast<u_short>(value); }

// The database entries as WINSOCK returns them: far pointers throughout.
struct [[gnu::packed]] RawHostent {
  uint32_t name;
  uint32_t aliases;
  int16_t addressType;
  int16_t length;
  uint32_t addresses;
};
struct [[gnu::packed]] RawServent {
  uint32_t name;
  uint32_t aliases;
  int16_t port;
  uint32_t protocol;
};
struct [[gnu::packed]] RawProtoent {
  uint32_t name;
  uint32_t aliases;
  int16_t number;
};
struct [[gnu::packed]] RawWsaData {
  uint16_t version;
  uint16_t highVersion;
  char description[WSADESCRIPTION_LEN + 1];
  char systemStatus[WSASYS_STATUS_LEN + 1];
  uint16_t maxSockets;
  uint16_t maxUdpDatagram;
  uint32_t vendorInfo;
};
static_assert(sizeof(RawHostent) == 16 && sizeof(RawServent) == 14 && sizeof(RawProtoent) == 10 &&
              sizeof(RawWsaData) == 398);

// The task's copy of the last database entry, valid until the next
// database call as WinSock's own is.
constexpr uint16_t kListMax = 8;  // aliases and addresses kept of each entry
struct EntryCopy {
  union {
    hostent host;
    servent service;
    protoent protocol;
  };
  char* aliases[kListMax + 1];
  char* addresses[kListMax + 1];
  char text[640];
  uint16_t used;
} Entry;

char* Text(uint32_t from) {
  uint16_t room = static_cast<uint16_t>(sizeof Entry.text - Entry.used);
  if (from == 0 || room == 0) return nullptr;
  char* to = Entry.text + Entry.used;
  layer::CopyStringIn(to, room, from);
  Entry.used = static_cast<uint16_t>(Entry.used + std::strlen(to) + 1);
  return to;
}

// A null-terminated far list of far strings (or of `size`-byte items).
char** List(uint32_t from, char** to, uint16_t size) {
  uint16_t n = 0;
  for (; from != 0 && n < kListMax; ++n) {
    uint32_t item = 0;
    layer::Win16CopyIn(&item, from + n * 4u, 4);
    if (item == 0) break;
    if (size == 0) {
      to[n] = Text(item);
    } else if (Entry.used + size <= sizeof Entry.text) {
      to[n] = Entry.text + Entry.used;
      layer::Win16CopyIn(to[n], item, size);
      Entry.used = static_cast<uint16_t>(Entry.used + size);
    } else {
      to[n] = nullptr;
    }
    if (to[n] == nullptr) break;
  }
  to[n] = nullptr;
  return to;
}

// Starts the copy of a new entry: its fixed part from WinSock.
template <typename Raw>
Raw NewEntry(uint32_t far) {
  Raw raw;
  layer::Win16CopyIn(&raw, far, sizeof raw);
  Entry.used = 0;
  return raw;
}

hostent* HostCopy(uint32_t far) {
  if (far == 0) return nullptr;
  RawHostent raw = NewEntry<RawHostent>(far);
  Entry.host.h_name = Text(raw.name);
  Entry.host.h_aliases = List(raw.aliases, Entry.aliases, 0);
  Entry.host.h_addrtype = raw.addressType;
  Entry.host.h_length = raw.length;
  uint16_t size = raw.length > 0 && raw.length <= 16 ? static_cast<uint16_t>(raw.length) : 0;
  Entry.host.h_addr_list =
      size > 0 ? List(raw.addresses, Entry.addresses, size) : List(0, Entry.addresses, 1);
  return &Entry.host;
}

servent* ServiceCopy(uint32_t far) {
  if (far == 0) return nullptr;
  RawServent raw = NewEntry<RawServent>(far);
  Entry.service.s_name = Text(raw.name);
  Entry.service.s_aliases = List(raw.aliases, Entry.aliases, 0);
  Entry.service.s_port = raw.port;
  Entry.service.s_proto = Text(raw.protocol);
  return &Entry.service;
}

protoent* ProtocolCopy(uint32_t far) {
  if (far == 0) return nullptr;
  RawProtoent raw = NewEntry<RawProtoent>(far);
  Entry.protocol.p_name = Text(raw.name);
  Entry.protocol.p_aliases = List(raw.aliases, Entry.aliases, 0);
  Entry.protocol.p_proto = raw.number;
  return &Entry.protocol;
}

// send or sendto: the bytes from `offset` on. sendto's arguments are
// send's and the address (null or not).
int16_t SendFrom(const layer::FarSlot& function, SOCKET s, const char* buffer, int16_t length,
                 int16_t offset, int16_t flags, const sockaddr* to, int16_t toLength) {
  Pascal call;
  call.Word(s).Ptr(buffer + offset).Word(Word(static_cast<int16_t>(length - offset)));
  call.Word(Word(flags));
  if (&function == &Imp_sendto) call.Ptr(to).Word(Word(toLength));
  return Int(call.Call(function));
}

// A blocking send hands over all of it, waiting for room (the non-blocking
// stack socket may take a part); interrupted after a part went, it reports
// that part. A datagram goes whole or not at all.
int16_t Transmit(const layer::FarSlot& function, SOCKET s, const char* buffer, int16_t length,
                 int16_t flags, const sockaddr* to, int16_t toLength) {
  if (BadLength(length)) return SOCKET_ERROR;
  auto send = [&](int16_t offset) {
    return SendFrom(function, s, buffer, length, offset, flags, to, toLength);
  };
  int16_t sent = TryOrWait(s, true, [&] { return send(0); });
  if (sent == SOCKET_ERROR || sent == 0 || sent >= length || IsNonBlocking(s)) return sent;
  if (!StartWait()) return sent;
  while (sent < length) {
    if (!WaitFor(s, true)) return sent;
    int16_t n = send(sent);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) break;
    sent = static_cast<int16_t>(sent + n);
  }
  Blocking.active = 0;
  return sent;
}

}  // namespace

SOCKET accept(SOCKET s, sockaddr* address, int16_t* addressLength) {
  SOCKET accepted = static_cast<SOCKET>(TryOrWait(s, false, [&] {
    return Int(Pascal().Word(s).Ptr(address).Ptr(addressLength).Call(Imp_accept));
  }));
  if (accepted == INVALID_SOCKET) return accepted;
  // The new socket has the listening one's properties for the client; at
  // the stack it is non-blocking as every other.
  StackNonBlocking(accepted, 1);
  SetNonBlocking(accepted, IsNonBlocking(s));
  return accepted;
}

int16_t bind(SOCKET s, const sockaddr* address, int16_t addressLength) {
  return Int(Pascal().Word(s).Ptr(address).Word(Word(addressLength)).Call(Imp_bind));
}

int16_t closesocket(SOCKET s) {
  int16_t result = AsBlocking(s, true, [&] { return Int(Pascal().Word(s).Call(Imp_closesocket)); });
  if (result == 0) SetNonBlocking(s, false);
  return result;
}

int16_t connect(SOCKET s, const sockaddr* address, int16_t addressLength) {
  return AsBlocking(s, false, [&] {
    return Int(Pascal().Word(s).Ptr(address).Word(Word(addressLength)).Call(Imp_connect));
  });
}

int16_t getpeername(SOCKET s, sockaddr* address, int16_t* addressLength) {
  return Int(Pascal().Word(s).Ptr(address).Ptr(addressLength).Call(Imp_getpeername));
}

int16_t getsockname(SOCKET s, sockaddr* address, int16_t* addressLength) {
  return Int(Pascal().Word(s).Ptr(address).Ptr(addressLength).Call(Imp_getsockname));
}

int16_t getsockopt(SOCKET s, int16_t level, int16_t option, char* value, int16_t* valueLength) {
  return Int(Pascal()
                 .Word(s)
                 .Word(Word(level))
                 .Word(Word(option))
                 .Ptr(value)
                 .Ptr(valueLength)
                 .Call(Imp_getsockopt));
}

// The client's FIONBIO goes to the stack as asked, so that the stack's
// verdict is the client's (a socket with WSAAsyncSelect events cannot be
// made blocking); a socket made blocking is made non-blocking again at the
// stack, and only the layer's note of it changes.
int16_t ioctlsocket(SOCKET s, int32_t command, u_long* argument) {
  int16_t result = Int(
      Pascal().Word(s).Long(static_cast<uint32_t>(command)).Ptr(argument).Call(Imp_ioctlsocket));
  if (result != 0 || command != FIONBIO || argument == nullptr) return result;
  SetNonBlocking(s, *argument != 0);
  if (*argument == 0) StackNonBlocking(s, 1);
  return result;
}

int16_t listen(SOCKET s, int16_t backlog) {
  return Int(Pascal().Word(s).Word(Word(backlog)).Call(Imp_listen));
}

int16_t recv(SOCKET s, char* buffer, int16_t length, int16_t flags) {
  if (BadLength(length)) return SOCKET_ERROR;
  return TryOrWait(s, false, [&] {
    return Int(Pascal().Word(s).Ptr(buffer).Word(Word(length)).Word(Word(flags)).Call(Imp_recv));
  });
}

int16_t recvfrom(SOCKET s, char* buffer, int16_t length, int16_t flags, sockaddr* from,
                 int16_t* fromLength) {
  if (BadLength(length)) return SOCKET_ERROR;
  return TryOrWait(s, false, [&] {
    return Int(Pascal()
                   .Word(s)
                   .Ptr(buffer)
                   .Word(Word(length))
                   .Word(Word(flags))
                   .Ptr(from)
                   .Ptr(fromLength)
                   .Call(Imp_recvfrom));
  });
}

// Tries at once; a select that has to wait does so as any blocking call,
// each slice on fresh copies of the caller's sets, until something is
// ready or the time-out has passed.
int16_t select(int16_t ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
               const timeval* timeout) {
  fd_set* sets[3] = {readSet, writeSet, exceptSet};
  fd_set asked[3];
  for (int i = 0; i < 3; ++i)
    if (sets[i] != nullptr) asked[i] = *sets[i];
  const timeval now{0, 0};
  int16_t n = StackSelect(ignored, readSet, writeSet, exceptSet, &now);
  const uint32_t limit = Milliseconds(timeout);
  if (n != 0 || limit == 0) return n;
  if (!StartWait()) return SOCKET_ERROR;
  const DWORD start = GetTickCount();
  for (;;) {
    if (!KeepWaiting()) return SOCKET_ERROR;
    for (int i = 0; i < 3; ++i)
      if (sets[i] != nullptr) *sets[i] = asked[i];
    uint32_t passed = GetTickCount() - start;
    uint32_t slice = limit - (passed < limit ? passed : limit);
    if (slice > kSliceMs) slice = kSliceMs;
    const timeval wait{0, static_cast<int32_t>(slice) * 1000};
    n = StackSelect(ignored, readSet, writeSet, exceptSet, &wait);
    if (n != 0 || passed >= limit) break;
  }
  Blocking.active = 0;
  return n;
}

int16_t send(SOCKET s, const char* buffer, int16_t length, int16_t flags) {
  return Transmit(Imp_send, s, buffer, length, flags, nullptr, 0);
}

int16_t sendto(SOCKET s, const char* buffer, int16_t length, int16_t flags, const sockaddr* to,
               int16_t toLength) {
  return Transmit(Imp_sendto, s, buffer, length, flags, to, toLength);
}

int16_t setsockopt(SOCKET s, int16_t level, int16_t option, const char* value,
                   int16_t valueLength) {
  return Int(Pascal()
                 .Word(s)
                 .Word(Word(level))
                 .Word(Word(option))
                 .Ptr(value)
                 .Word(Word(valueLength))
                 .Call(Imp_setsockopt));
}

int16_t shutdown(SOCKET s, int16_t how) {
  return Int(Pascal().Word(s).Word(Word(how)).Call(Imp_shutdown));
}

// A socket the stack cannot make non-blocking is not handed out: a call
// on it would block the whole task.
SOCKET socket(int16_t family, int16_t type, int16_t protocol) {
  SOCKET s = static_cast<SOCKET>(
      Pascal().Word(Word(family)).Word(Word(type)).Word(Word(protocol)).Call(Imp_socket));
  if (s == INVALID_SOCKET || StackNonBlocking(s, 1) == 0) return s;
  int16_t error = WSAGetLastError();
  Pascal().Word(s).Call(Imp_closesocket);
  WSASetLastError(error);
  return INVALID_SOCKET;
}

hostent* gethostbyaddr(const char* address, int16_t length, int16_t type) {
  return HostCopy(
      Pascal().Ptr(address).Word(Word(length)).Word(Word(type)).Call(Imp_gethostbyaddr));
}

hostent* gethostbyname(const char* name) {
  return HostCopy(Pascal().Ptr(name).Call(Imp_gethostbyname));
}

protoent* getprotobyname(const char* name) {
  return ProtocolCopy(Pascal().Ptr(name).Call(Imp_getprotobyname));
}

protoent* getprotobynumber(int16_t number) {
  return ProtocolCopy(Pascal().Word(Word(number)).Call(Imp_getprotobynumber));
}

servent* getservbyname(const char* name, const char* protocol) {
  return ServiceCopy(Pascal().Ptr(name).Ptr(protocol).Call(Imp_getservbyname));
}

servent* getservbyport(int16_t port, const char* protocol) {
  return ServiceCopy(Pascal().Word(Word(port)).Ptr(protocol).Call(Imp_getservbyport));
}

int16_t gethostname(char* name, int16_t length) {
  return Int(Pascal().Ptr(name).Word(Word(length)).Call(Imp_gethostname));
}

// WSAAsyncSelect makes the socket non-blocking, whatever the events.
int16_t WSAAsyncSelect(SOCKET s, HWND window, u_int message, int32_t events) {
  int16_t result = Int(Pascal()
                           .Word(s)
                           .Word(window)
                           .Word(message)
                           .Long(static_cast<uint32_t>(events))
                           .Call(Imp_WSAAsyncSelect));
  if (result == 0) SetNonBlocking(s, true);
  return result;
}

int16_t WSAGetLastError() { return Int(Pascal().Call(Imp_WSAGetLastError)); }

void WSASetLastError(int16_t error) { Pascal().Word(Word(error)).Call(Imp_WSASetLastError); }

int16_t WSACancelBlockingCall() {
  if (Blocking.active) {
    Blocking.cancelled = 1;
    return 0;
  }
  return Int(Pascal().Call(Imp_WSACancelBlockingCall));
}

BOOL WSAIsBlocking() {
  if (Blocking.active) return TRUE;
  return static_cast<BOOL>(Pascal().Call(Imp_WSAIsBlocking));
}

int16_t WSAStartup(WORD versionRequested, WSADATA* data) {
  RawWsaData raw{};
  int16_t result = Int(Pascal().Word(versionRequested).Ptr(&raw).Call(Imp_WSAStartup));
  data->wVersion = raw.version;
  data->wHighVersion = raw.highVersion;
  std::memcpy(data->szDescription, raw.description, sizeof data->szDescription);
  std::memcpy(data->szSystemStatus, raw.systemStatus, sizeof data->szSystemStatus);
  data->iMaxSockets = raw.maxSockets;
  data->iMaxUdpDg = raw.maxUdpDatagram;
  data->lpVendorInfo = nullptr;  // the stack's own far data: nothing to point to here
  return result;
}

int16_t WSACleanup() {
  if (Blocking.active) {
    WSASetLastError(WSAEINPROGRESS);
    return SOCKET_ERROR;
  }
  return Int(Pascal().Call(Imp_WSACleanup));
}

int16_t __WSAFDIsSet(SOCKET socket, fd_set* set) {
  return Int(Pascal().Word(socket).Ptr(set).Call(Imp___WSAFDIsSet));
}

}  // namespace win16
