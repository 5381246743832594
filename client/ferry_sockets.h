// BSD-like socket calls through a TCPFERRY server: each call builds its
// request block, sends it as a WM_COPYDATA call, reads the result by the
// call's kind and fetches the reply block; a failure is followed by call 40
// (WSAGetLastError) and comes back as -1 with errno set to the matching
// error (WSAECONNREFUSED as ECONNREFUSED ...), a failed host lookup as null
// with h_errno set (HOST_NOT_FOUND ...). A server that has gone makes a call
// fail with ENETDOWN; one that will not take another connection of this
// process (it holds its share of the server's places) with EMFILE.
//
//   auto net = ferry::Sockets::Start();          // a server of its own, WinSock 1.1 started
//   int s = net->socket(AF_INET, SOCK_STREAM, 0);
//   net->connect(s, (sockaddr*)&address, sizeof address);
//   net->send(s, "hello", 5, 0);
//
// Values are the host's: AF_INET, SOCK_STREAM, SOL_SOCKET, SO_REUSEADDR,
// TCP_NODELAY, FIONBIO ... are mapped to WinSock's. Sockets are the relay's
// 16-bit numbers, not host fds: use the calls here on them, and SocketSet
// for select.
//
// Threads. Calls may come from any thread: each call takes a connection of
// its own to the server for as long as it runs (the connections are kept
// for later calls), so a call never waits behind another thread's. The
// server serves one blocking call at a time (WinSock 1.1 allows one per
// task): a call that would have to wait while another thread's call waits
// is refused by the server, and the library tries it again after a short
// pause until it goes through, so to its caller it just blocks. A call
// that can finish at once (a send with room, a recv with data) goes
// through even then. Closing or shutting down any socket makes the server
// cancel whatever call blocks; a call cancelled so (not by this object's
// WSACancelBlockingCall) goes again, so it ends only for its own reasons.
// The server keeps one last-error value for all its callers, so an error
// read just after one thread's failure may, rarely, be another thread's.
//
// Lifetime: the object ends WinSock (WSACleanup) and its conversations,
// which ends the server; a server it started is killed if it still runs.
// Start() must be called from a thread that outlives the object (the
// server is ended when the thread that started it ends).
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/ferry_transport.h"
#include "tcpferry/call_table.h"

namespace ferry {

// The errno value for a WinSock error code (0 for 0).
int ErrnoOfWinsock(int32_t error);
// The h_errno value for a WinSock database error.
int HostErrorOfWinsock(int32_t error);

// A set of relay sockets for select: at most 64, as WinSock's sets hold.
struct SocketSet {
  static constexpr int kCapacity = 64;
  int count = 0;
  int sockets[kCapacity] = {};

  void Zero() { count = 0; }
  // False when the set is full.
  bool Set(int socket);
  void Clear(int socket);
  bool IsSet(int socket) const;
};

class Sockets {
 public:
  // Starts a server of its own (with a non-empty command line, so that it
  // registers its DDE service) and WinSock 1.1 in it. Throws
  // TransportError when the server cannot be started or refuses WinSock.
  static std::unique_ptr<Sockets> Start(const ServerOptions& options = {});
  // A running server by its service name ("TCPFERRY.DLL-XXXX"); ending this
  // object ends that server too.
  static std::unique_ptr<Sockets> Attach(const std::string& service);
  ~Sockets();
  Sockets(const Sockets&) = delete;
  Sockets& operator=(const Sockets&) = delete;

  uint16_t hwnd() const { return hwnd_; }
  const std::string& service() const { return service_; }
  // The server process when this object started it, else null.
  ServerProcess* server() { return server_ ? &*server_ : nullptr; }

  int socket(int domain, int type, int protocol);
  int bind(int s, const sockaddr* address, socklen_t length);
  int connect(int s, const sockaddr* address, socklen_t length);
  int listen(int s, int backlog);
  int accept(int s, sockaddr* address, socklen_t* length);
  // A send of more than the stack's 32767 bytes goes in several calls.
  ssize_t send(int s, const void* data, size_t size, int flags);
  ssize_t sendto(int s, const void* data, size_t size, int flags, const sockaddr* to,
                 socklen_t toLength);
  // At most 4096 bytes come per call, as the relay moves them.
  ssize_t recv(int s, void* buffer, size_t size, int flags);
  ssize_t recvfrom(int s, void* buffer, size_t size, int flags, sockaddr* from,
                   socklen_t* fromLength);
  int getpeername(int s, sockaddr* address, socklen_t* length);
  int getsockname(int s, sockaddr* address, socklen_t* length);
  // SOL_SOCKET options with int values and SO_LINGER, and TCP_NODELAY. The
  // stack's ints are 16 bits: larger values are cut to 32767. SO_ERROR
  // answers an errno value.
  int getsockopt(int s, int level, int name, void* value, socklen_t* length);
  int setsockopt(int s, int level, int name, const void* value, socklen_t length);
  // FIONBIO (int* on/off), FIONREAD and SIOCATMARK (int* out). The relay
  // does not send the stack's answer back for the last two, so FIONREAD
  // reports what one recv would take now (at most 4096 bytes) and
  // SIOCATMARK whether no out-of-band data waits, both found with select.
  int ioctl(int s, unsigned long request, int* argument);
  int shutdown(int s, int how);
  int close(int s);
  // Null time-out: wait without limit. The sets keep their ready sockets.
  int select(SocketSet* read, SocketSet* write, SocketSet* except, const timeval* timeout);

  // The answers live in a buffer of the calling thread, valid until its
  // next lookup of the same kind.
  hostent* gethostbyname(const char* name);
  hostent* gethostbyaddr(const void* address, socklen_t length, int type);
  servent* getservbyname(const char* name, const char* protocol);
  // port in network byte order, as servent has it.
  servent* getservbyport(int port, const char* protocol);
  protoent* getprotobyname(const char* name);
  protoent* getprotobynumber(int number);
  int gethostname(char* name, size_t size);

  // WinSock's own: the events (FD_READ ...) go to `window` as `message`,
  // wParam the socket, lParam WSAMAKESELECTREPLY(event, error).
  int WSAAsyncSelect(int s, uint16_t window, uint16_t message, long events);
  int WSACancelBlockingCall();
  bool WSAIsBlocking();

  // One raw call: the result and, when `reply` is given and the result is a
  // handle, the reply block.
  int32_t Call(uint16_t index, const void* block, uint32_t size,
               std::vector<uint8_t>* reply = nullptr);

 private:
  struct Link;
  struct Hold;
  struct Outcome;
  Sockets() = default;
  void Open(const std::string& service);
  Link* Take();
  void Give(Link* link);
  // The call with its request block, its result read by the call's kind
  // (call_table.h) and its reply block fetched. `data`: the block's last
  // `dataSize` bytes (send's and sendto's data), sent from the caller's
  // memory.
  Outcome Relay(call::Index index, const std::vector<uint8_t>& block, const void* data = nullptr,
                size_t dataSize = 0);
  int StatusCall(call::Index index, const std::vector<uint8_t>& block);
  int NameCall(call::Index index, int s, sockaddr* address, socklen_t* length);
  bool Lookup(call::Index index, const std::vector<uint8_t>& block, std::vector<uint8_t>& reply);

  std::optional<ServerProcess> server_;
  std::string service_;
  std::string socketPath_;
  uint16_t hwnd_ = 0;
  std::mutex lock_;
  std::vector<std::unique_ptr<Link>> links_;  // every connection made
  std::vector<Link*> idle_;                   // those no call holds now
  bool started_ = false;
  std::atomic<uint64_t> cancels_{0};  // WSACancelBlockingCall calls made
};

}  // namespace ferry
