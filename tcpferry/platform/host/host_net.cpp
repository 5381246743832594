// The host side of the WinSock socket, select and database calls: IPv4
// sockets over POSIX, the TCP state, and the resolver through the C
// library's reentrant lookups (which read /etc/hosts, /etc/services and
// /etc/protocols, and ask the name server for hosts).
#include "tcpferry/platform/host/host_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace host {
namespace {

sockaddr_in ToHost(const NetAddress& address) {
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = address.port;
  host.sin_addr.s_addr = address.address;
  return host;
}

NetAddress FromHost(const sockaddr_in& host) {
  NetAddress address;
  address.address = host.sin_addr.s_addr;
  address.port = host.sin_port;
  return address;
}

// WinSock's send and recv flags as the host's; -1 for a bit it lacks.
int HostFlags(int flags) {
  if ((flags & ~(kNetOutOfBand | kNetPeek | kNetDontRoute)) != 0) return -1;
  int host = 0;
  if (flags & kNetOutOfBand) host |= MSG_OOB;
  if (flags & kNetPeek) host |= MSG_PEEK;
  if (flags & kNetDontRoute) host |= MSG_DONTROUTE;
  return host;
}

struct OptionName {
  int level;
  int name;
};

OptionName HostOption(NetOption option) {
  switch (option) {
    case NetOption::kDebug: return {SOL_SOCKET, SO_DEBUG};
    case NetOption::kAcceptConnections: return {SOL_SOCKET, SO_ACCEPTCONN};
    case NetOption::kReuseAddress: return {SOL_SOCKET, SO_REUSEADDR};
    case NetOption::kKeepAlive: return {SOL_SOCKET, SO_KEEPALIVE};
    case NetOption::kDontRoute: return {SOL_SOCKET, SO_DONTROUTE};
    case NetOption::kBroadcast: return {SOL_SOCKET, SO_BROADCAST};
    case NetOption::kOutOfBandInline: return {SOL_SOCKET, SO_OOBINLINE};
    case NetOption::kSendBuffer: return {SOL_SOCKET, SO_SNDBUF};
    case NetOption::kReceiveBuffer: return {SOL_SOCKET, SO_RCVBUF};
    case NetOption::kError: return {SOL_SOCKET, SO_ERROR};
    case NetOption::kType: return {SOL_SOCKET, SO_TYPE};
    case NetOption::kNoDelay: return {IPPROTO_TCP, TCP_NODELAY};
  }
  return {SOL_SOCKET, SO_TYPE};
}

int WinsockType(int hostType) {
  switch (hostType) {
    case SOCK_STREAM: return kNetStream;
    case SOCK_DGRAM: return kNetDatagram;
    case SOCK_RAW: return kNetRaw;
    default: return hostType;
  }
}

std::vector<std::string> Names(char** list) {
  std::vector<std::string> names;
  for (; list != nullptr && *list != nullptr; ++list) names.emplace_back(*list);
  return names;
}

NetLookup FromHostError(int error) {
  switch (error) {
    case HOST_NOT_FOUND: return NetLookup::kHostNotFound;
    case TRY_AGAIN: return NetLookup::kTryAgain;
    case NO_DATA: return NetLookup::kNoData;
    default: return NetLookup::kNoRecovery;
  }
}

// The reentrant lookups want a buffer of their own, which the entry they
// answer points into: `lookup` runs, and `fill` takes the answer, while the
// buffer lives. They say ERANGE when it is too small, and it grows.
template <typename Lookup, typename Fill>
NetLookup WithBuffer(Lookup lookup, Fill fill) {
  std::vector<char> buffer(4096);
  for (;;) {
    int status = lookup(buffer.data(), buffer.size());
    if (status != ERANGE || buffer.size() >= (1u << 20)) return fill(status);
    buffer.resize(buffer.size() * 2);
  }
}

NetLookup FillService(int status, servent* found, NetService& entry) {
  if (status != 0 || found == nullptr) return NetLookup::kNoData;
  entry.name = found->s_name != nullptr ? found->s_name : "";
  entry.aliases = Names(found->s_aliases);
  entry.port = static_cast<uint16_t>(found->s_port);
  entry.protocol = found->s_proto != nullptr ? found->s_proto : "";
  return NetLookup::kFound;
}

NetLookup FillProtocol(int status, protoent* found, NetProtocol& entry) {
  if (status != 0 || found == nullptr) return NetLookup::kNoData;
  entry.name = found->p_name != nullptr ? found->p_name : "";
  entry.aliases = Names(found->p_aliases);
  entry.number = found->p_proto;
  return NetLookup::kFound;
}

NetLookup FillHost(int status, int error, hostent* found, NetHost& entry) {
  if (found == nullptr) return status == ERANGE ? NetLookup::kNoRecovery : FromHostError(error);
  if (found->h_addrtype != AF_INET || found->h_length != 4) return NetLookup::kNoData;
  entry.name = found->h_name != nullptr ? found->h_name : "";
  entry.aliases = Names(found->h_aliases);
  entry.addresses.clear();
  for (char** address = found->h_addr_list; address != nullptr && *address != nullptr; ++address) {
    uint32_t value;
    std::memcpy(&value, *address, 4);
    entry.addresses.push_back(value);
  }
  return NetLookup::kFound;
}

}  // namespace

int NetSocket(int type, int protocol) {
  int hostType;
  switch (type) {
    case kNetStream: hostType = SOCK_STREAM; break;
    case kNetDatagram: hostType = SOCK_DGRAM; break;
    case kNetRaw: hostType = SOCK_RAW; break;
    default:
      errno = ESOCKTNOSUPPORT;
      return -1;
  }
  return socket(AF_INET, hostType | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

int NetBind(int fd, const NetAddress& address) {
  sockaddr_in host = ToHost(address);
  return bind(fd, reinterpret_cast<sockaddr*>(&host), sizeof host);
}

int NetConnect(int fd, const NetAddress& address) {
  sockaddr_in host = ToHost(address);
  return connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host);
}

int NetPendingError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

int NetListen(int fd, int backlog) { return listen(fd, backlog); }

int NetAccept(int fd, NetAddress* peer) {
  sockaddr_in host{};
  socklen_t size = sizeof host;
  int accepted = accept4(fd, reinterpret_cast<sockaddr*>(&host), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (accepted >= 0 && peer != nullptr) *peer = FromHost(host);
  return accepted;
}

long NetSend(int fd, const void* data, size_t size, int flags, const NetAddress* to) {
  int hostFlags = HostFlags(flags);
  if (hostFlags < 0) {
    errno = EINVAL;
    return -1;
  }
  hostFlags |= MSG_DONTWAIT | MSG_NOSIGNAL;
  if (to == nullptr) return send(fd, data, size, hostFlags);
  sockaddr_in host = ToHost(*to);
  return sendto(fd, data, size, hostFlags, reinterpret_cast<sockaddr*>(&host), sizeof host);
}

long NetReceive(int fd, void* buffer, size_t size, int flags, NetAddress* from, bool* fromKnown,
                bool* truncated) {
  int hostFlags = HostFlags(flags);
  if (hostFlags < 0) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in host{};
  iovec part{buffer, size};
  msghdr message{};
  message.msg_name = &host;
  message.msg_namelen = sizeof host;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ssize_t n = recvmsg(fd, &message, hostFlags | MSG_DONTWAIT);
  if (n < 0) return -1;
  *truncated = (message.msg_flags & MSG_TRUNC) != 0;
  // A connected stream names no source.
  *fromKnown = message.msg_namelen >= sizeof host && host.sin_family == AF_INET;
  if (*fromKnown) *from = FromHost(host);
  return n;
}

int NetPeerName(int fd, NetAddress* address) {
  sockaddr_in host{};
  socklen_t size = sizeof host;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&host), &size) != 0) return -1;
  *address = FromHost(host);
  return 0;
}

int NetSocketName(int fd, NetAddress* address) {
  sockaddr_in host{};
  socklen_t size = sizeof host;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&host), &size) != 0) return -1;
  *address = FromHost(host);
  return 0;
}

int NetShutdown(int fd, int how) {
  switch (how) {
    case 0: return shutdown(fd, SHUT_RD);
    case 1: return shutdown(fd, SHUT_WR);
    case 2: return shutdown(fd, SHUT_RDWR);
    default:
      errno = EINVAL;
      return -1;
  }
}

int NetAvailable(int fd, uint32_t* bytes) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) return -1;
  *bytes = count > 0 ? static_cast<uint32_t>(count) : 0;
  return 0;
}

int NetGetOption(int fd, NetOption option, int* value) {
  OptionName name = HostOption(option);
  int hostValue = 0;
  socklen_t size = sizeof hostValue;
  if (getsockopt(fd, name.level, name.name, &hostValue, &size) != 0) return -1;
  if (option == NetOption::kType) hostValue = WinsockType(hostValue);
  *value = hostValue;
  return 0;
}

int NetSetOption(int fd, NetOption option, int value) {
  OptionName name = HostOption(option);
  if (option == NetOption::kAcceptConnections || option == NetOption::kError ||
      option == NetOption::kType) {
    errno = ENOPROTOOPT;  // read-only
    return -1;
  }
  return setsockopt(fd, name.level, name.name, &value, sizeof value);
}

int NetGetLinger(int fd, int* on, int* seconds) {
  linger value{};
  socklen_t size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &size) != 0) return -1;
  *on = value.l_onoff;
  *seconds = value.l_linger;
  return 0;
}

int NetSetLinger(int fd, int on, int seconds) {
  linger value{on, seconds};
  return setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

NetPhase NetStreamPhase(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return NetPhase::kClosed;
  switch (info.tcpi_state) {
    case TCP_LISTEN: return NetPhase::kListening;
    case TCP_SYN_SENT:
    case TCP_SYN_RECV: return NetPhase::kConnecting;
    case TCP_CLOSE: return NetPhase::kClosed;
    default: return NetPhase::kConnected;
  }
}

NetPoll NetPollNow(int fd) {
  pollfd one{fd, POLLIN | POLLOUT | POLLPRI | POLLRDHUP, 0};
  NetPoll result;
  if (poll(&one, 1, 0) <= 0) return result;
  result.input = (one.revents & POLLIN) != 0;
  result.output = (one.revents & POLLOUT) != 0;
  result.urgent = (one.revents & POLLPRI) != 0;
  result.peerDone = (one.revents & (POLLRDHUP | POLLHUP)) != 0;
  result.error = (one.revents & POLLERR) != 0;
  result.invalid = (one.revents & POLLNVAL) != 0;
  return result;
}

short NetInputEvents() { return POLLIN | POLLRDHUP; }
short NetOutputEvents() { return POLLOUT; }
short NetUrgentEvents() { return POLLPRI; }

// --- The resolver ---

NetLookup NetServiceByName(const char* name, const char* protocol, NetService& entry) {
  servent result;
  servent* found = nullptr;
  return WithBuffer(
      [&](char* buffer, size_t size) {
        return getservbyname_r(name, protocol, &result, buffer, size, &found);
      },
      [&](int status) { return FillService(status, found, entry); });
}

NetLookup NetServiceByPort(uint16_t port, const char* protocol, NetService& entry) {
  servent result;
  servent* found = nullptr;
  return WithBuffer(
      [&](char* buffer, size_t size) {
        return getservbyport_r(port, protocol, &result, buffer, size, &found);
      },
      [&](int status) { return FillService(status, found, entry); });
}

NetLookup NetProtocolByName(const char* name, NetProtocol& entry) {
  protoent result;
  protoent* found = nullptr;
  return WithBuffer(
      [&](char* buffer, size_t size) {
        return getprotobyname_r(name, &result, buffer, size, &found);
      },
      [&](int status) { return FillProtocol(status, found, entry); });
}

NetLookup NetProtocolByNumber(int number, NetProtocol& entry) {
  protoent result;
  protoent* found = nullptr;
  return WithBuffer(
      [&](char* buffer, size_t size) {
        return getprotobynumber_r(number, &result, buffer, size, &found);
      },
      [&](int status) { return FillProtocol(status, found, entry); });
}

int NetHostName(char* buffer, size_t size) {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return -1;
  name[sizeof name - 1] = '\0';
  size_t length = std::strlen(name);
  if (length + 1 > size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(buffer, name, length + 1);
  return 0;
}

struct NetHostQuery::Answer {
  mutable std::mutex lock;
  bool byName = true;
  std::string name;
  uint32_t address = 0;
  bool done = false;
  NetLookup result = NetLookup::kNoRecovery;
  NetHost entry;
};

NetHostQuery::NetHostQuery() : answer_(std::make_unique<Answer>()) {
  readyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

NetHostQuery::~NetHostQuery() {
  if (readyFd_ >= 0) close(readyFd_);
}

std::shared_ptr<NetHostQuery> NetHostQuery::ByName(const std::string& name) {
  std::shared_ptr<NetHostQuery> query(new NetHostQuery());
  query->answer_->byName = true;
  query->answer_->name = name;
  return Start(std::move(query));
}

std::shared_ptr<NetHostQuery> NetHostQuery::ByAddress(uint32_t address) {
  std::shared_ptr<NetHostQuery> query(new NetHostQuery());
  query->answer_->byName = false;
  query->answer_->address = address;
  return Start(std::move(query));
}

namespace {

// The lookup threads not yet joined, each with its query so that a
// finished one can be found and joined without waiting.
struct LookupThread {
  std::thread thread;
  std::shared_ptr<NetHostQuery> query;
};

std::mutex lookupsLock;
std::list<LookupThread> lookups;

// Joins the threads whose answer is in; their join returns at once, as all
// that is left of them is their return. Called with lookupsLock held.
void ReapFinishedLookups() {
  for (auto it = lookups.begin(); it != lookups.end();) {
    if (!it->query->Done()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = lookups.erase(it);
  }
}

}  // namespace

std::shared_ptr<NetHostQuery> NetHostQuery::Start(std::shared_ptr<NetHostQuery> query) {
  if (query->readyFd_ < 0) return nullptr;
  std::lock_guard<std::mutex> hold(lookupsLock);
  ReapFinishedLookups();
  if (lookups.size() >= static_cast<size_t>(kMaxHostLookups)) return nullptr;
  // The thread works on the query through a plain pointer: the entry in
  // `lookups` keeps the query alive until the thread is joined, however
  // soon the caller gives up its share.
  lookups.push_back({std::thread(), query});
  NetHostQuery* running = query.get();
  try {
    lookups.back().thread = std::thread([running] { running->Run(); });
  } catch (const std::system_error&) {
    lookups.pop_back();
    return nullptr;
  }
  return query;
}

int NetHostLookupsRunning() {
  std::lock_guard<std::mutex> hold(lookupsLock);
  ReapFinishedLookups();
  return static_cast<int>(lookups.size());
}

void NetFinishHostLookups() {
  std::list<LookupThread> ending;
  {
    std::lock_guard<std::mutex> hold(lookupsLock);
    ending.swap(lookups);
  }
  for (LookupThread& lookup : ending) lookup.thread.join();
}

void NetHostQuery::Run() {
  NetHost entry;
  hostent result;
  hostent* found = nullptr;
  int error = 0;
  uint32_t address = answer_->address;
  auto fill = [&](int status) { return FillHost(status, error, found, entry); };
  NetLookup lookup =
      answer_->byName
          ? WithBuffer(
                [&](char* buffer, size_t size) {
                  return gethostbyname_r(answer_->name.c_str(), &result, buffer, size, &found,
                                         &error);
                },
                fill)
          : WithBuffer(
                [&](char* buffer, size_t size) {
                  return gethostbyaddr_r(&address, sizeof address, AF_INET, &result, buffer,
                                         size, &found, &error);
                },
                fill);
  {
    std::lock_guard<std::mutex> hold(answer_->lock);
    answer_->result = lookup;
    answer_->entry = std::move(entry);
    answer_->done = true;
  }
  uint64_t one = 1;
  if (write(readyFd_, &one, sizeof one) < 0) {
    // The counter cannot overflow with one write; nothing to do.
  }
}

bool NetHostQuery::Done() const {
  std::lock_guard<std::mutex> hold(answer_->lock);
  return answer_->done;
}

NetLookup NetHostQuery::Result(NetHost& entry) const {
  std::lock_guard<std::mutex> hold(answer_->lock);
  entry = answer_->entry;
  return answer_->result;
}

}  // namespace host
