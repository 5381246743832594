// The host's IPv4 sockets and resolver, in plain types, for the WinSock
// socket, select and database calls. winsock.h uses the names of the host's
// socket headers (SO_LINGER, FIONREAD, sockaddr_in ...), so the WinSock files
// never include those headers: this interface stands between them, and
// host_net.cpp is the one file of the WinSock layer that includes them.
//
// Every socket is a non-blocking host fd, and nothing here waits: a call
// that would have to wait fails with EAGAIN (EINPROGRESS for connect), and
// the WinSock side decides whether to wait (blocking.h). Failures return -1
// with errno set, unless a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// An IPv4 address and port, both in network byte order, as a sockaddr_in
// holds them.
struct NetAddress {
  uint32_t address = 0;
  uint16_t port = 0;
};

// Socket types and families, with WinSock's numbers.
constexpr int kNetStream = 1;
constexpr int kNetDatagram = 2;
constexpr int kNetRaw = 3;

// send and recv flags, with WinSock's bits; any other bit fails (EINVAL).
constexpr int kNetOutOfBand = 0x1;
constexpr int kNetPeek = 0x2;
constexpr int kNetDontRoute = 0x4;

// A new non-blocking, close-on-exec IPv4 socket; its fd.
int NetSocket(int type, int protocol);
int NetBind(int fd, const NetAddress& address);
// Starts connecting: 0 when connected at once, else -1 (EINPROGRESS while
// under way, EALREADY, EISCONN ...).
int NetConnect(int fd, const NetAddress& address);
// The socket's pending error (SO_ERROR), which reading clears: 0 or errno.
int NetPendingError(int fd);
int NetListen(int fd, int backlog);
// A waiting connection as a new non-blocking fd; the peer when asked.
int NetAccept(int fd, NetAddress* peer);
// Sends without SIGPIPE; `to` is null for a connected socket.
long NetSend(int fd, const void* data, size_t size, int flags, const NetAddress* to);
// Receives. When the host names a source (datagrams), *from gets it and
// *fromKnown is set. A datagram longer than the buffer fills it, sets
// *truncated, and the rest is lost.
long NetReceive(int fd, void* buffer, size_t size, int flags, NetAddress* from, bool* fromKnown,
                bool* truncated);
int NetPeerName(int fd, NetAddress* address);
int NetSocketName(int fd, NetAddress* address);
// how: 0 receiving, 1 sending, 2 both.
int NetShutdown(int fd, int how);
// Bytes that a receive would return now (FIONREAD).
int NetAvailable(int fd, uint32_t* bytes);

enum class NetOption {
  kDebug,
  kAcceptConnections,
  kReuseAddress,
  kKeepAlive,
  kDontRoute,
  kBroadcast,
  kOutOfBandInline,
  kSendBuffer,
  kReceiveBuffer,
  kError,  // read and cleared; an errno value
  kType,   // kNetStream, kNetDatagram or kNetRaw
  kNoDelay,
};
int NetGetOption(int fd, NetOption option, int* value);
int NetSetOption(int fd, NetOption option, int value);
int NetGetLinger(int fd, int* on, int* seconds);
int NetSetLinger(int fd, int on, int seconds);

// Where a stream socket stands, from the kernel's TCP state.
enum class NetPhase {
  kClosed,      // never connected, or its connection has ended
  kListening,
  kConnecting,  // connect under way
  kConnected,   // established, or one side has closed but not both
};
NetPhase NetStreamPhase(int fd);

// What the socket could do at once, from one poll without waiting.
struct NetPoll {
  bool input = false;    // POLLIN: data, a connection waiting, or end of stream
  bool output = false;   // POLLOUT
  bool urgent = false;   // POLLPRI: out-of-band data
  bool peerDone = false; // POLLRDHUP or POLLHUP: the peer sends no more
  bool error = false;    // POLLERR
  bool invalid = false;  // POLLNVAL: the fd is not open
};
NetPoll NetPollNow(int fd);
// poll() event bits, for the WinSock side's waits.
short NetInputEvents();   // POLLIN | POLLRDHUP
short NetOutputEvents();  // POLLOUT
short NetUrgentEvents();  // POLLPRI

// --- The resolver: /etc/hosts (and DNS), /etc/services, /etc/protocols ---

enum class NetLookup { kFound, kHostNotFound, kTryAgain, kNoRecovery, kNoData };

struct NetHost {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<uint32_t> addresses;  // IPv4, network byte order
};
struct NetService {
  std::string name;
  std::vector<std::string> aliases;
  uint16_t port = 0;  // network byte order
  std::string protocol;
};
struct NetProtocol {
  std::string name;
  std::vector<std::string> aliases;
  int number = 0;
};

NetLookup NetServiceByName(const char* name, const char* protocol, NetService& entry);
NetLookup NetServiceByPort(uint16_t port, const char* protocol, NetService& entry);
NetLookup NetProtocolByName(const char* name, NetProtocol& entry);
NetLookup NetProtocolByNumber(int number, NetProtocol& entry);
// The local host name; -1 (ENAMETOOLONG) when it does not fit with its NUL.
int NetHostName(char* buffer, size_t size);

// A host lookup runs on a thread of its own, since a name server can take
// seconds: the caller waits on ReadyFd() with the blocking machinery, and
// may give up (a cancelled call) while the lookup finishes unseen.
//
// The threads are few and accounted for: at most kMaxHostLookups run at
// once (a client that starts and cancels lookups in a loop cannot pile up
// threads and their buffers while a name server is slow), each is joined
// once its answer is in, and NetFinishHostLookups() waits for the rest.
constexpr int kMaxHostLookups = 8;

class NetHostQuery {
 public:
  // By name, or by an IPv4 address in network byte order. Null when no
  // thread could be started, or kMaxHostLookups are still running.
  static std::shared_ptr<NetHostQuery> ByName(const std::string& name);
  static std::shared_ptr<NetHostQuery> ByAddress(uint32_t address);
  ~NetHostQuery();
  NetHostQuery(const NetHostQuery&) = delete;
  NetHostQuery& operator=(const NetHostQuery&) = delete;

  // Becomes readable when the answer is in.
  int ReadyFd() const { return readyFd_; }
  bool Done() const;
  // The answer, once Done().
  NetLookup Result(NetHost& entry) const;

 private:
  NetHostQuery();
  static std::shared_ptr<NetHostQuery> Start(std::shared_ptr<NetHostQuery> query);
  void Run();
  struct Answer;
  std::unique_ptr<Answer> answer_;
  int readyFd_ = -1;
};

// Lookup threads that have not been joined yet (running, or done and not
// yet reaped).
int NetHostLookupsRunning();
// Waits for every lookup thread to end and joins it, so that nothing of a
// lookup lives on: the task's end calls it, and so do tests. It waits as
// long as the resolver does (its own time-outs bound that).
void NetFinishHostLookups();

}  // namespace host
