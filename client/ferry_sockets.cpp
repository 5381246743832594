#include "client/ferry_sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tcpferry/call_table.h"
#include "tcpferry/platform/host/frames.h"

namespace ferry {
namespace {

// WinSock's numbers where they are not the host's.
constexpr uint32_t kWsSolSocket = 0xFFFF;
constexpr uint32_t kWsIpprotoTcp = 6;
constexpr uint32_t kWsSoLinger = 0x0080;
constexpr uint32_t kWsFionbio = 0x8004667E;
constexpr int32_t kWsaeWouldBlock = 10035;
constexpr int32_t kWsaeInterrupted = 10004;
constexpr int32_t kWsaeInProgress = 10036;
constexpr int32_t kWsaeAlready = 10037;
constexpr int32_t kWsaeIsConnected = 10056;
constexpr int32_t kWsaeNoBufs = 10055;
constexpr int32_t kWsaHostNotFound = 11001;
constexpr int32_t kWsaTryAgain = 11002;
constexpr int32_t kWsaNoRecovery = 11003;
constexpr int32_t kWsaNoData = 11004;

constexpr size_t kMaxSendPiece = 0x7FFF;  // the stack's int
constexpr std::string_view kTopic = "WinSock";
constexpr uint32_t kWinsockVersion = 0x0101;  // 1.1

// A call's request block of little-endian fields at fixed offsets, of the
// size the call table gives, and `data` bytes more (send's and sendto's
// data).
class Block {
 public:
  explicit Block(call::Index index, size_t data = 0) : bytes_(call::kTable[index].size + data, 0) {}
  Block& U32(size_t offset, uint32_t value) {
    host::StoreU32(bytes_.data() + offset, value);
    return *this;
  }
  Block& Bytes(size_t offset, const void* data, size_t size) {
    std::memcpy(bytes_.data() + offset, data, size);
    return *this;
  }
  Block& Text(size_t offset, const char* text, size_t field) {
    size_t n = std::min(std::strlen(text), field - 1);
    std::memcpy(bytes_.data() + offset, text, n);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The block of a call on a socket and one value: listen's backlog,
// shutdown's how.
Block SocketAndValue(call::Index index, int s, uint32_t value) {
  static_assert(call::listen::kSocket == call::shutdown::kSocket &&
                    call::listen::kBacklog == call::shutdown::kHow,
                "listen and shutdown have one layout");
  Block block(index);
  block.U32(call::listen::kSocket, static_cast<uint32_t>(s)).U32(call::listen::kBacklog, value);
  return block;
}

uint32_t U32(const std::vector<uint8_t>& block, size_t offset) {
  return host::LoadU32(block.data() + offset);
}
uint16_t U16(const std::vector<uint8_t>& block, size_t offset) {
  return host::LoadU16(block.data() + offset);
}
std::string TextAt(const std::vector<uint8_t>& block, size_t offset, size_t field) {
  const char* start = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(start, strnlen(start, field));
}

// -1 with errno; a failure that came without an error code is EIO.
int Failed(int error) {
  errno = error != 0 ? error : EIO;
  return -1;
}

constexpr size_t kSockaddrSize = call::socket_address::kAddressSize;

// The 16-byte sockaddr of WinSock from the caller's: family AF_INET only.
bool WinsockAddress(const sockaddr* address, socklen_t length, uint8_t out[kSockaddrSize]) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sockaddr_in))) {
    errno = EINVAL;
    return false;
  }
  sockaddr_in in;
  std::memcpy(&in, address, sizeof in);
  if (in.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  std::memset(out, 0, kSockaddrSize);
  out[0] = AF_INET;  // a little-endian 16-bit family
  std::memcpy(out + 2, &in.sin_port, 2);
  std::memcpy(out + 4, &in.sin_addr, 4);
  return true;
}

// bind's and connect's block: the socket, WinSock's 16-byte address and
// its length; none (errno set) when the address is not one WinSock takes.
std::optional<Block> AddressBlock(call::Index index, int s, const sockaddr* address,
                                  socklen_t length) {
  namespace field = call::socket_address;
  uint8_t name[kSockaddrSize];
  if (!WinsockAddress(address, length, name)) return std::nullopt;
  Block block(index);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .Bytes(field::kAddress, name, sizeof name)
      .U32(field::kAddressLength, sizeof name);
  return block;
}

// A WinSock sockaddr back into the caller's room, cut to it as BSD does.
void HostAddress(const uint8_t* winsock, sockaddr* address, socklen_t* length) {
  if (address == nullptr || length == nullptr) return;
  sockaddr_in in{};
  in.sin_family = static_cast<sa_family_t>(winsock[0] | (winsock[1] << 8));
  std::memcpy(&in.sin_port, winsock + 2, 2);
  std::memcpy(&in.sin_addr, winsock + 4, 4);
  std::memcpy(address, &in, std::min<size_t>(*length, sizeof in));
  *length = sizeof in;
}

// send and recv flags: MSG_OOB, MSG_PEEK and MSG_DONTROUTE have WinSock's
// bits; MSG_NOSIGNAL means nothing here (no signal is ever raised).
bool WinsockFlags(int flags, uint32_t& out) {
  flags &= ~MSG_NOSIGNAL;
  if ((flags & ~(MSG_OOB | MSG_PEEK | MSG_DONTROUTE)) != 0) {
    errno = EINVAL;
    return false;
  }
  out = static_cast<uint32_t>(flags);
  return true;
}

struct OptionName {
  uint32_t level;
  uint32_t option;
  bool linger;
};

bool WinsockOption(int level, int name, OptionName& out) {
  out = {kWsSolSocket, 0, false};
  if (level == IPPROTO_TCP) {
    if (name != TCP_NODELAY) return false;
    out = {kWsIpprotoTcp, 0x0001, false};
    return true;
  }
  if (level != SOL_SOCKET) return false;
  switch (name) {
    case SO_DEBUG: out.option = 0x0001; return true;
    case SO_ACCEPTCONN: out.option = 0x0002; return true;
    case SO_REUSEADDR: out.option = 0x0004; return true;
    case SO_KEEPALIVE: out.option = 0x0008; return true;
    case SO_DONTROUTE: out.option = 0x0010; return true;
    case SO_BROADCAST: out.option = 0x0020; return true;
    case SO_LINGER: out = {kWsSolSocket, kWsSoLinger, true}; return true;
    case SO_OOBINLINE: out.option = 0x0100; return true;
    case SO_SNDBUF: out.option = 0x1001; return true;
    case SO_RCVBUF: out.option = 0x1002; return true;
    case SO_SNDLOWAT: out.option = 0x1003; return true;
    case SO_RCVLOWAT: out.option = 0x1004; return true;
    case SO_ERROR: out.option = 0x1007; return true;
    case SO_TYPE: out.option = 0x1008; return true;
    default: return false;  // SO_RCVTIMEO and the like take a timeval the stack has not
  }
}

// The calling thread's answers to the lookups.
struct HostAnswer {
  hostent entry{};
  std::string name;
  uint8_t address[4] = {};
  char* aliases[1] = {nullptr};
  char* addresses[2] = {nullptr, nullptr};
};
struct ServiceAnswer {
  servent entry{};
  std::string name;
  std::string protocol;
  char* aliases[1] = {nullptr};
};
struct ProtocolAnswer {
  protoent entry{};
  std::string name;
  char* aliases[1] = {nullptr};
};
thread_local HostAnswer hostAnswer;
thread_local ServiceAnswer serviceAnswer;
thread_local ProtocolAnswer protocolAnswer;

// The host entry at `tail` of a host reply.
hostent* HostFromTail(const std::vector<uint8_t>& reply, size_t tail) {
  namespace field = call::host_entry;
  HostAnswer& answer = hostAnswer;
  answer.name = TextAt(reply, tail + field::kName, field::kNameSize);
  uint16_t length = U16(reply, tail + field::kAddressLength);
  if (U16(reply, tail + field::kAddressType) != AF_INET || length != sizeof answer.address) {
    h_errno = NO_DATA;
    return nullptr;
  }
  std::memcpy(answer.address, reply.data() + tail + field::kAddress, sizeof answer.address);
  answer.addresses[0] = reinterpret_cast<char*>(answer.address);
  answer.entry.h_name = answer.name.data();
  answer.entry.h_aliases = answer.aliases;
  answer.entry.h_addrtype = AF_INET;
  answer.entry.h_length = 4;
  answer.entry.h_addr_list = answer.addresses;
  return &answer.entry;
}

// The service entry at `tail` of a service reply.
servent* ServiceFromTail(const std::vector<uint8_t>& reply, size_t tail) {
  namespace field = call::service_entry;
  ServiceAnswer& answer = serviceAnswer;
  answer.name = TextAt(reply, tail + field::kName, field::kNameSize);
  answer.protocol = TextAt(reply, tail + field::kProtocol, field::kProtocolSize);
  answer.entry.s_name = answer.name.data();
  answer.entry.s_aliases = answer.aliases;
  // Network order, in the low 16 bits.
  answer.entry.s_port = static_cast<int>(U32(reply, tail + field::kPort) & 0xFFFF);
  answer.entry.s_proto = answer.protocol.data();
  return &answer.entry;
}

protoent* Protocol(const std::string& name, int number) {
  ProtocolAnswer& answer = protocolAnswer;
  answer.name = name;
  answer.entry.p_name = answer.name.data();
  answer.entry.p_aliases = answer.aliases;
  answer.entry.p_proto = number;
  return &answer.entry;
}

void Pause(int microseconds) {
  timespec pause{0, microseconds * 1000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

int ErrnoOfWinsock(int32_t error) {
  if (error == 0) return 0;
  switch (error) {
    case 10004: return EINTR;
    case 10009: return EBADF;
    case 10013: return EACCES;
    case 10014: return EFAULT;
    case 10022: return EINVAL;
    case 10024: return EMFILE;
    case 10035: return EWOULDBLOCK;
    case 10036: return EINPROGRESS;
    case 10037: return EALREADY;
    case 10038: return ENOTSOCK;
    case 10039: return EDESTADDRREQ;
    case 10040: return EMSGSIZE;
    case 10041: return EPROTOTYPE;
    case 10042: return ENOPROTOOPT;
    case 10043: return EPROTONOSUPPORT;
    case 10044: return ESOCKTNOSUPPORT;
    case 10045: return EOPNOTSUPP;
    case 10046: return EPFNOSUPPORT;
    case 10047: return EAFNOSUPPORT;
    case 10048: return EADDRINUSE;
    case 10049: return EADDRNOTAVAIL;
    case 10050: return ENETDOWN;
    case 10051: return ENETUNREACH;
    case 10052: return ENETRESET;
    case 10053: return ECONNABORTED;
    case 10054: return ECONNRESET;
    case 10055: return ENOBUFS;
    case 10056: return EISCONN;
    case 10057: return ENOTCONN;
    case 10058: return ESHUTDOWN;
    case 10059: return ETOOMANYREFS;
    case 10060: return ETIMEDOUT;
    case 10061: return ECONNREFUSED;
    case 10062: return ELOOP;
    case 10063: return ENAMETOOLONG;
    case 10064: return EHOSTDOWN;
    case 10065: return EHOSTUNREACH;
    case 10066: return ENOTEMPTY;
    case 10067: return EAGAIN;  // WSAEPROCLIM: too many tasks
    case 10068: return EUSERS;
    case 10069: return EDQUOT;
    case 10070: return ESTALE;
    case 10071: return EREMOTE;
    case 10091: return ENETDOWN;         // WSASYSNOTREADY
    case 10092: return EPROTONOSUPPORT;  // WSAVERNOTSUPPORTED
    case 10093: return EPIPE;            // WSANOTINITIALISED
    case kWsaHostNotFound:
    case kWsaNoData: return ENOENT;
    case kWsaTryAgain: return EAGAIN;
    default: return EIO;
  }
}

int HostErrorOfWinsock(int32_t error) {
  switch (error) {
    case kWsaHostNotFound: return HOST_NOT_FOUND;
    case kWsaTryAgain: return TRY_AGAIN;
    case kWsaNoData: return NO_DATA;
    default: return NO_RECOVERY;
  }
}

bool SocketSet::Set(int socket) {
  if (IsSet(socket)) return true;
  if (count >= kCapacity) return false;
  sockets[count++] = socket;
  return true;
}

void SocketSet::Clear(int socket) {
  for (int i = 0; i < count; ++i) {
    if (sockets[i] != socket) continue;
    std::copy(sockets + i + 1, sockets + count, sockets + i);
    --count;
    return;
  }
}

bool SocketSet::IsSet(int socket) const {
  return std::find(sockets, sockets + count, socket) != sockets + count;
}

// --- The connections and one call ---

struct Sockets::Link {
  Connection connection;
  uint32_t conversation = 0;
};

struct Sockets::Outcome {
  int32_t result = -1;
  bool failed = true;
  int32_t error = 0;           // WinSock's, when failed
  std::vector<uint8_t> reply;  // the reply block, for a handle
  bool interrupted = false;    // tried again after another thread's close cancelled it
};

std::unique_ptr<Sockets> Sockets::Start(const ServerOptions& options) {
  std::unique_ptr<Sockets> sockets(new Sockets());
  sockets->server_.emplace(ServerProcess::Start({"DDE"}, options));
  sockets->Open(sockets->server_->service());
  return sockets;
}

std::unique_ptr<Sockets> Sockets::Attach(const std::string& service) {
  std::unique_ptr<Sockets> sockets(new Sockets());
  sockets->Open(service);
  return sockets;
}

void Sockets::Open(const std::string& service) {
  hwnd_ = HandleOfService(service);
  if (hwnd_ == 0) throw TransportError("not a relay service name: " + service);
  service_ = service;
  socketPath_ = ServiceAddress(service);
  Give(Take());  // the first connection and conversation, now
  Block version(call::kWSAStartup);
  version.U32(call::WSAStartup::kVersion, kWinsockVersion);
  int32_t status = Call(call::kWSAStartup, version.bytes().data(),
                        static_cast<uint32_t>(version.bytes().size()));
  if (status != 0)
    throw TransportError("the server refused WinSock 1.1 (error " + std::to_string(status) + ")");
  started_ = true;
}

Sockets::~Sockets() {
  try {
    if (started_) Call(call::kWSACleanup, nullptr, 0);
  } catch (const TransportError&) {
    // The server has gone already.
  }
  // Closing the connections ends their conversations, and so the server.
  idle_.clear();
  links_.clear();
  if (server_) server_->Wait(2000);
}

Sockets::Link* Sockets::Take() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!idle_.empty()) {
      Link* link = idle_.back();
      idle_.pop_back();
      return link;
    }
  }
  auto link = std::make_unique<Link>(Link{Connection(socketPath_), 0});
  link->conversation = link->connection.DdeConnect(service_, kTopic);
  if (link->conversation == 0) throw TransportError("the server refused the conversation");
  std::lock_guard<std::mutex> hold(lock_);
  links_.push_back(std::move(link));
  return links_.back().get();
}

void Sockets::Give(Link* link) {
  std::lock_guard<std::mutex> hold(lock_);
  idle_.push_back(link);
}

// One connection held for one call, given back when the call ends.
struct Sockets::Hold {
  Sockets* owner;
  Link* link;
  explicit Hold(Sockets* sockets) : owner(sockets), link(sockets->Take()) {}
  ~Hold() { owner->Give(link); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // The call as WM_COPYDATA: its result.
  int32_t Send(uint16_t index, const void* block, uint32_t size) {
    return link->connection.CopyData(owner->hwnd_, index, block, size);
  }
  // The reply block behind the handle a call returned.
  bool Fetch(int32_t handle, std::vector<uint8_t>& reply) {
    return link->connection.DdeRequest(link->conversation,
                                       ItemName(static_cast<uint32_t>(handle)), 0, reply);
  }
};

int32_t Sockets::Call(uint16_t index, const void* block, uint32_t size,
                      std::vector<uint8_t>* reply) {
  Hold hold(this);
  int32_t result = hold.Send(index, block, size);
  if (reply != nullptr) {
    reply->clear();
    if (result != 0 && result != -1 && !hold.Fetch(result, *reply)) reply->clear();
  }
  return result;
}

Sockets::Outcome Sockets::Relay(call::Index index, const std::vector<uint8_t>& block) {
  using call::Result;
  const Result kind = call::kTable[index].result;
  int pause = 200;
  bool interrupted = false;
  for (;;) {
    const uint64_t cancels = cancels_;
    Outcome outcome;
    outcome.interrupted = interrupted;
    Hold hold(this);
    outcome.result = hold.Send(index, block.data(), static_cast<uint32_t>(block.size()));
    switch (kind) {
      case Result::kLookup:
        outcome.failed = outcome.result == 0;
        break;
      case Result::kBlock:
        // 0: the server could make no handle for the reply.
        outcome.failed = outcome.result == -1 || outcome.result == 0;
        break;
      default:
        outcome.failed = outcome.result == -1;
        break;
    }
    bool hasReply = call::kTable[index].reply != 0;
    if (!outcome.failed && hasReply && outcome.result != 0) {
      if (!hold.Fetch(outcome.result, outcome.reply)) {
        outcome.failed = true;
        outcome.error = kWsaeNoBufs;
        return outcome;
      }
    }
    if (!outcome.failed) return outcome;
    outcome.error = hold.Send(call::kWSAGetLastError, nullptr, 0);
    if (kind == Result::kBlock && outcome.result == 0) outcome.error = kWsaeNoBufs;
    // The server cancels whatever call blocks when any socket is closed or
    // shut down; unless this library's caller asked for a cancel, the call
    // was another thread's victim and goes again (on a socket that was
    // closed it then fails as such).
    if (outcome.error == kWsaeInterrupted && cancels_ == cancels) {
      interrupted = true;
      continue;
    }
    // Another thread's call holds the server's one blocking slot: try again
    // shortly, so that this call blocks as its caller expects.
    if (outcome.error != kWsaeInProgress) return outcome;
    Pause(pause);
    pause = std::min(pause * 2, 20000);
  }
}

// Every BSD-like call: a transport failure (the server has gone) is
// ENETDOWN, as WinSock says for a dead network subsystem.
#define FERRY_TRANSPORT_GUARD(failure)   \
  catch (const TransportError&) {        \
    errno = ENETDOWN;                    \
    return failure;                      \
  }

// A call whose result is a status: 0, or -1 with errno.
int Sockets::StatusCall(call::Index index, const std::vector<uint8_t>& block) try {
  Outcome out = Relay(index, block);
  return out.failed ? Failed(ErrnoOfWinsock(out.error)) : 0;
}
FERRY_TRANSPORT_GUARD(-1)

// --- Socket calls ---

int Sockets::socket(int domain, int type, int protocol) try {
  if (domain != AF_INET) return Failed(EAFNOSUPPORT);
  const bool nonBlocking = (type & SOCK_NONBLOCK) != 0;
  type &= ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
  Block block(call::kSocket);
  block.U32(call::socket::kFamily, AF_INET)
      .U32(call::socket::kType, static_cast<uint32_t>(type))
      .U32(call::socket::kProtocol, static_cast<uint32_t>(protocol));
  Outcome out = Relay(call::kSocket, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  int s = out.result;
  if (nonBlocking) {
    int on = 1;
    if (ioctl(s, FIONBIO, &on) != 0) {
      int error = errno;
      close(s);
      return Failed(error);
    }
  }
  return s;
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::bind(int s, const sockaddr* address, socklen_t length) try {
  std::optional<Block> block = AddressBlock(call::kBind, s, address, length);
  if (!block) return -1;
  return StatusCall(call::kBind, block->bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::connect(int s, const sockaddr* address, socklen_t length) try {
  std::optional<Block> block = AddressBlock(call::kConnect, s, address, length);
  if (!block) return -1;
  for (int pause = 200;; pause = std::min(pause * 2, 20000)) {
    Outcome out = Relay(call::kConnect, block->bytes());
    if (!out.failed) return 0;
    // A connect cancelled under way goes on in the stack: wait for its end.
    if (out.interrupted && out.error == kWsaeIsConnected) return 0;
    if (out.interrupted && out.error == kWsaeAlready) {
      Pause(pause);
      continue;
    }
    // A non-blocking connect under way says so as BSD does.
    return Failed(out.error == kWsaeWouldBlock ? EINPROGRESS : ErrnoOfWinsock(out.error));
  }
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::listen(int s, int backlog) try {
  return StatusCall(call::kListen,
                    SocketAndValue(call::kListen, s, static_cast<uint32_t>(backlog)).bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::accept(int s, sockaddr* address, socklen_t* length) try {
  namespace field = call::socket_address;
  const bool wantsAddress = address != nullptr && length != nullptr;
  Block block(call::kAccept);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kAddressLength, wantsAddress ? kSockaddrSize : 0);
  Outcome out = Relay(call::kAccept, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.reply.size() != field::kSize) return Failed(EIO);
  if (wantsAddress) HostAddress(out.reply.data() + field::kAddress, address, length);
  return static_cast<int>(U32(out.reply, field::kSocket));
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::send(int s, const void* data, size_t size, int flags) try {
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  do {
    size_t piece = std::min(size - sent, kMaxSendPiece);
    Block block(call::kSend, piece);
    block.U32(call::send::kSocket, static_cast<uint32_t>(s))
        .U32(call::send::kLength, static_cast<uint32_t>(piece))
        .U32(call::send::kFlags, winsockFlags)
        .Bytes(call::send::kData, bytes + sent, piece);
    Outcome out = Relay(call::kSend, block.bytes());
    if (out.failed) return sent > 0 ? static_cast<ssize_t>(sent) : Failed(ErrnoOfWinsock(out.error));
    sent += static_cast<size_t>(out.result);
    // A part: the socket is non-blocking, or the call was interrupted.
    if (static_cast<size_t>(out.result) < piece) break;
  } while (sent < size);
  return static_cast<ssize_t>(sent);
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::sendto(int s, const void* data, size_t size, int flags, const sockaddr* to,
                        socklen_t toLength) try {
  if (to == nullptr) return send(s, data, size, flags);
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  namespace field = call::sendto;
  uint8_t name[kSockaddrSize];
  if (!WinsockAddress(to, toLength, name)) return -1;
  if (size > kMaxSendPiece) return Failed(EMSGSIZE);  // one datagram, one call
  Block block(call::kSendTo, size);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLength, static_cast<uint32_t>(size))
      .U32(field::kFlags, winsockFlags)
      .Bytes(field::kAddress, name, sizeof name)
      .U32(field::kAddressLength, sizeof name)
      .Bytes(field::kData, data, size);
  Outcome out = Relay(call::kSendTo, block.bytes());
  return out.failed ? Failed(ErrnoOfWinsock(out.error)) : out.result;
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::recv(int s, void* buffer, size_t size, int flags) try {
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  namespace field = call::recv;
  Block block(call::kRecv);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLength, static_cast<uint32_t>(std::min<size_t>(size, call::kMaxReceive)))
      .U32(field::kFlags, winsockFlags);
  Outcome out = Relay(call::kRecv, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.result == 0) return 0;  // the peer has closed
  if (out.reply.size() < field::kReplyData ||
      out.reply.size() - field::kReplyData != U32(out.reply, field::kReplyCount))
    return Failed(EIO);
  size_t n = std::min(out.reply.size() - field::kReplyData, size);
  std::memcpy(buffer, out.reply.data() + field::kReplyData, n);
  return static_cast<ssize_t>(n);
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::recvfrom(int s, void* buffer, size_t size, int flags, sockaddr* from,
                          socklen_t* fromLength) try {
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  namespace field = call::recvfrom;
  Block block(call::kRecvFrom);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLength, static_cast<uint32_t>(std::min<size_t>(size, call::kMaxReceive)))
      .U32(field::kFlags, winsockFlags)
      .U32(field::kRoom, kSockaddrSize);
  Outcome out = Relay(call::kRecvFrom, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.result == 0) return 0;
  if (out.reply.size() < field::kReplyData ||
      out.reply.size() - field::kReplyData != U32(out.reply, field::kReplyCount))
    return Failed(EIO);
  size_t n = std::min(out.reply.size() - field::kReplyData, size);
  std::memcpy(buffer, out.reply.data() + field::kReplyData, n);
  HostAddress(out.reply.data() + field::kReplyAddress, from, fromLength);
  return static_cast<ssize_t>(n);
}
FERRY_TRANSPORT_GUARD(-1)

// getpeername and getsockname: the same block, the address back.
int Sockets::NameCall(call::Index index, int s, sockaddr* address, socklen_t* length) try {
  namespace field = call::socket_address;
  if (address == nullptr || length == nullptr) return Failed(EFAULT);
  Block block(index);
  block.U32(field::kSocket, static_cast<uint32_t>(s)).U32(field::kAddressLength, kSockaddrSize);
  Outcome out = Relay(index, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.reply.size() != field::kSize) return Failed(EIO);
  HostAddress(out.reply.data() + field::kAddress, address, length);
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::getpeername(int s, sockaddr* address, socklen_t* length) {
  return NameCall(call::kGetPeerName, s, address, length);
}

int Sockets::getsockname(int s, sockaddr* address, socklen_t* length) {
  return NameCall(call::kGetSockName, s, address, length);
}

int Sockets::getsockopt(int s, int level, int name, void* value, socklen_t* length) try {
  if (value == nullptr || length == nullptr) return Failed(EFAULT);
  OptionName option;
  if (!WinsockOption(level, name, option)) return Failed(ENOPROTOOPT);
  const socklen_t needed = option.linger ? sizeof(linger) : sizeof(int);
  if (*length < needed) return Failed(EINVAL);
  namespace field = call::getsockopt;
  Block block(call::kGetSockOpt);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLevel, option.level)
      .U32(field::kOption, option.option)
      .U32(field::kLength, option.linger ? call::linger_value::kSize : 4);
  Outcome out = Relay(call::kGetSockOpt, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.reply.size() != field::kSize) return Failed(EIO);
  if (option.linger) {
    // Two 32-bit values: on/off, then the seconds.
    linger answer{static_cast<int>(U32(out.reply, field::kValue + call::linger_value::kOnOff)),
                  static_cast<int>(U32(out.reply, field::kValue + call::linger_value::kSeconds))};
    std::memcpy(value, &answer, sizeof answer);
  } else {
    // The stack's two-byte int, in the first two bytes of the field.
    int answer = static_cast<int16_t>(U16(out.reply, field::kValue));
    if (name == SO_ERROR && level == SOL_SOCKET) answer = ErrnoOfWinsock(answer);
    std::memcpy(value, &answer, sizeof answer);
  }
  *length = needed;
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::setsockopt(int s, int level, int name, const void* value, socklen_t length) try {
  if (value == nullptr) return Failed(EFAULT);
  OptionName option;
  if (!WinsockOption(level, name, option)) return Failed(ENOPROTOOPT);
  namespace field = call::setsockopt;
  Block block(call::kSetSockOpt);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLevel, option.level)
      .U32(field::kOption, option.option);
  if (option.linger) {
    if (length < static_cast<socklen_t>(sizeof(linger))) return Failed(EINVAL);
    linger asked;
    std::memcpy(&asked, value, sizeof asked);
    block.U32(field::kValue + call::linger_value::kOnOff, static_cast<uint32_t>(asked.l_onoff))
        .U32(field::kValue + call::linger_value::kSeconds, static_cast<uint32_t>(asked.l_linger))
        .U32(field::kLength, call::linger_value::kSize);
  } else {
    if (length < static_cast<socklen_t>(sizeof(int))) return Failed(EINVAL);
    int asked;
    std::memcpy(&asked, value, sizeof asked);
    asked = std::clamp(asked, -0x8000, 0x7FFF);  // what a 16-bit int holds
    block.U32(field::kValue, static_cast<uint32_t>(asked)).U32(field::kLength, 4);
  }
  return StatusCall(call::kSetSockOpt, block.bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::ioctl(int s, unsigned long request, int* argument) try {
  if (argument == nullptr) return Failed(EFAULT);
  if (request == FIONBIO) {
    Block block(call::kIoctlSocket);
    block.U32(call::ioctlsocket::kSocket, static_cast<uint32_t>(s))
        .U32(call::ioctlsocket::kCommand, kWsFionbio)
        .U32(call::ioctlsocket::kArgument, *argument != 0 ? 1 : 0);
    return StatusCall(call::kIoctlSocket, block.bytes());
  }
  if (request != FIONREAD && request != SIOCATMARK) return Failed(EINVAL);
  SocketSet ready;
  ready.Set(s);
  timeval now{0, 0};
  int found = request == FIONREAD ? select(&ready, nullptr, nullptr, &now)
                                  : select(nullptr, nullptr, &ready, &now);
  if (found < 0) return -1;
  if (request == SIOCATMARK) {
    *argument = found == 0 ? 1 : 0;
    return 0;
  }
  *argument = 0;
  if (found == 0) return 0;
  char peek[call::kMaxReceive];
  ssize_t n = recv(s, peek, sizeof peek, MSG_PEEK);
  if (n < 0) return -1;
  *argument = static_cast<int>(n);
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::shutdown(int s, int how) try {
  return StatusCall(call::kShutdown,
                    SocketAndValue(call::kShutdown, s, static_cast<uint32_t>(how)).bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::close(int s) try {
  Block block(call::kCloseSocket);
  block.U32(call::closesocket::kSocket, static_cast<uint32_t>(s));
  return StatusCall(call::kCloseSocket, block.bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::select(SocketSet* read, SocketSet* write, SocketSet* except,
                    const timeval* timeout) try {
  namespace field = call::select;
  static_assert(SocketSet::kCapacity == field::kSetCapacity, "a set holds what the relay's does");
  SocketSet* sets[field::kSetCount] = {read, write, except};
  Block block(call::kSelect);
  for (uint32_t i = 0; i < field::kSetCount; ++i) {
    if (sets[i] == nullptr) continue;
    uint8_t present = 1;
    block.Bytes(field::kPresent + i, &present, 1);
    block.U32(field::SetOffset(i), static_cast<uint32_t>(sets[i]->count));
    for (int k = 0; k < sets[i]->count; ++k)
      block.U32(field::SocketOffset(i, static_cast<uint32_t>(k)),
                static_cast<uint32_t>(sets[i]->sockets[k]));
  }
  if (timeout != nullptr) {
    uint8_t present = 1;
    block.Bytes(field::kTimeOutPresent, &present, 1)
        .U32(field::kSeconds, static_cast<uint32_t>(timeout->tv_sec))
        .U32(field::kMicroseconds, static_cast<uint32_t>(timeout->tv_usec));
  }
  Outcome out = Relay(call::kSelect, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.result == 0) {
    for (SocketSet* set : sets) {
      if (set != nullptr) set->Zero();
    }
    return 0;
  }
  if (out.reply.size() != field::kSize) return Failed(EIO);
  for (uint32_t i = 0; i < field::kSetCount; ++i) {
    if (sets[i] == nullptr) continue;
    int count = static_cast<int>(
        std::min<uint32_t>(U32(out.reply, field::SetOffset(i)), SocketSet::kCapacity));
    sets[i]->count = count;
    for (int k = 0; k < count; ++k)
      sets[i]->sockets[k] =
          static_cast<int>(U32(out.reply, field::SocketOffset(i, static_cast<uint32_t>(k))));
  }
  return static_cast<int>(U32(out.reply, field::kReplyResult));
}
FERRY_TRANSPORT_GUARD(-1)

// --- Database calls ---

// One lookup: the reply block of the size the call table gives, or false
// with h_errno and errno set (a transport failure too).
bool Sockets::Lookup(call::Index index, const std::vector<uint8_t>& block,
                     std::vector<uint8_t>& reply) {
  try {
    Outcome out = Relay(index, block);
    if (out.failed) {
      h_errno = HostErrorOfWinsock(out.error);
      errno = ErrnoOfWinsock(out.error);
      return false;
    }
    if (out.reply.size() != call::kTable[index].reply) {
      h_errno = NO_RECOVERY;
      errno = EIO;
      return false;
    }
    reply = std::move(out.reply);
    return true;
  } catch (const TransportError&) {
    h_errno = NO_RECOVERY;
    errno = ENETDOWN;
    return false;
  }
}

hostent* Sockets::gethostbyname(const char* name) {
  namespace field = call::gethostbyname;
  if (name == nullptr || std::strlen(name) >= field::kNameSize) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  Block block(call::kGetHostByName);
  block.Text(field::kName, name, field::kNameSize);
  std::vector<uint8_t> reply;
  return Lookup(call::kGetHostByName, block.bytes(), reply) ? HostFromTail(reply, field::kHost)
                                                            : nullptr;
}

hostent* Sockets::gethostbyaddr(const void* address, socklen_t length, int type) {
  namespace field = call::gethostbyaddr;
  if (address == nullptr || length > field::kAddressSize) {
    h_errno = NO_RECOVERY;
    return nullptr;
  }
  Block block(call::kGetHostByAddr);
  block.Bytes(field::kAddress, address, length)
      .U32(field::kAddressLength, static_cast<uint32_t>(length))
      .U32(field::kAddressType, static_cast<uint32_t>(type));
  std::vector<uint8_t> reply;
  return Lookup(call::kGetHostByAddr, block.bytes(), reply) ? HostFromTail(reply, field::kHost)
                                                            : nullptr;
}

servent* Sockets::getservbyname(const char* name, const char* protocol) {
  namespace field = call::getservbyname;
  if (name == nullptr) return nullptr;
  // No protocol means any: the stack is always given one, so try both.
  if (protocol == nullptr) {
    servent* found = getservbyname(name, "tcp");
    return found != nullptr ? found : getservbyname(name, "udp");
  }
  Block block(call::kGetServByName);
  block.Text(field::kName, name, field::kNameSize)
      .Text(field::kProtocol, protocol, field::kProtocolSize);
  std::vector<uint8_t> reply;
  return Lookup(call::kGetServByName, block.bytes(), reply)
             ? ServiceFromTail(reply, field::kService)
             : nullptr;
}

servent* Sockets::getservbyport(int port, const char* protocol) {
  namespace field = call::getservbyport;
  if (protocol == nullptr) {
    servent* found = getservbyport(port, "tcp");
    return found != nullptr ? found : getservbyport(port, "udp");
  }
  Block block(call::kGetServByPort);
  block.U32(field::kPort, static_cast<uint32_t>(port) & 0xFFFF)
      .Text(field::kProtocol, protocol, field::kProtocolSize);
  std::vector<uint8_t> reply;
  return Lookup(call::kGetServByPort, block.bytes(), reply)
             ? ServiceFromTail(reply, field::kService)
             : nullptr;
}

protoent* Sockets::getprotobyname(const char* name) {
  namespace field = call::getprotobyname;
  if (name == nullptr) return nullptr;
  Block block(call::kGetProtoByName);
  block.Text(field::kName, name, field::kNameSize);
  std::vector<uint8_t> reply;
  if (!Lookup(call::kGetProtoByName, block.bytes(), reply)) return nullptr;
  return Protocol(TextAt(reply, field::kOfficialName, field::kOfficialNameSize),
                  static_cast<int16_t>(U16(reply, field::kNumber)));
}

protoent* Sockets::getprotobynumber(int number) {
  namespace field = call::getprotobynumber;
  Block block(call::kGetProtoByNumber);
  block.U32(field::kNumber, static_cast<uint32_t>(number));
  std::vector<uint8_t> reply;
  if (!Lookup(call::kGetProtoByNumber, block.bytes(), reply)) return nullptr;
  return Protocol(TextAt(reply, field::kReplyName, field::kReplyNameSize),
                  static_cast<int32_t>(U32(reply, field::kReplyNumber)));
}

int Sockets::gethostname(char* name, size_t size) try {
  namespace field = call::gethostname;
  if (name == nullptr || size == 0) return Failed(EINVAL);
  Block block(call::kGetHostName);
  block.U32(field::kRoom, static_cast<uint32_t>(std::min<size_t>(size, field::kNameSize)));
  Outcome out = Relay(call::kGetHostName, block.bytes());
  if (out.failed) return Failed(out.error == 10014 ? ENAMETOOLONG : ErrnoOfWinsock(out.error));
  if (out.reply.size() != field::kSize) return Failed(EIO);
  std::string text = TextAt(out.reply, field::kName, field::kNameSize);
  if (text.size() + 1 > size) return Failed(ENAMETOOLONG);
  std::memcpy(name, text.c_str(), text.size() + 1);
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

// --- WinSock's own ---

int Sockets::WSAAsyncSelect(int s, uint16_t window, uint16_t message, long events) try {
  namespace field = call::WSAAsyncSelect;
  Block block(call::kWSAAsyncSelect);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kWindow, window)
      .U32(field::kMessage, message)
      .U32(field::kEvents, static_cast<uint32_t>(events));
  return StatusCall(call::kWSAAsyncSelect, block.bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::WSACancelBlockingCall() try {
  ++cancels_;  // the call it ends fails, and is not tried again
  return StatusCall(call::kWSACancelBlockingCall, {});
}
FERRY_TRANSPORT_GUARD(-1)

bool Sockets::WSAIsBlocking() try { return Call(call::kWSAIsBlocking, nullptr, 0) != 0; }
FERRY_TRANSPORT_GUARD(false)

#undef FERRY_TRANSPORT_GUARD

}  // namespace ferry
