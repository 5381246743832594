// The connections to the server and one relayed call; WinSock's own calls
// (cancel, is-blocking). The call families are in ferry_socket_calls.cpp,
// ferry_select_call.cpp and ferry_database_calls.cpp.
#include "client/ferry_sockets.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "client/ferry_call_blocks.h"
#include "tcpferry/call_table.h"
#include "tcpferry/winsock_errors.h"

namespace ferry {
namespace {

constexpr std::string_view kTopic = "WinSock";
constexpr uint32_t kWinsockVersion = 0x0101;  // 1.1

}  // namespace

void Pause(int microseconds) {
  timespec pause{0, microseconds * 1000L};
  nanosleep(&pause, nullptr);
}

// --- The connections and one call ---

struct Sockets::Link {
  Connection connection;
  uint32_t conversation = 0;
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
  int32_t Send(uint16_t index, const std::vector<uint8_t>& block, const void* data,
               size_t dataSize) {
    if (dataSize == 0) return Send(index, block.data(), static_cast<uint32_t>(block.size()));
    return link->connection.CopyData(owner->hwnd_, index, block.data(),
                                     static_cast<uint32_t>(block.size()), data,
                                     static_cast<uint32_t>(dataSize));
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

Sockets::Outcome Sockets::Relay(call::Index index, const std::vector<uint8_t>& block,
                                const void* data, size_t dataSize) {
  using call::Result;
  const Result kind = call::kTable[index].result;
  int pause = 20;  // microseconds: a send that waits for room behind another
                   // thread's blocking recv is soon let through
  bool interrupted = false;
  for (;;) {
    const uint64_t cancels = cancels_;
    Outcome outcome;
    outcome.interrupted = interrupted;
    Hold hold(this);
    outcome.result = hold.Send(index, block, data, dataSize);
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
        outcome.error = wsa::WSAENOBUFS;
        return outcome;
      }
    }
    if (!outcome.failed) return outcome;
    outcome.error = hold.Send(call::kWSAGetLastError, nullptr, 0);
    if (kind == Result::kBlock && outcome.result == 0) outcome.error = wsa::WSAENOBUFS;
    // The server cancels whatever call blocks when any socket is closed or
    // shut down; unless this library's caller asked for a cancel, the call
    // was another thread's victim and goes again (on a socket that was
    // closed it then fails as such).
    if (outcome.error == wsa::WSAEINTR && cancels_ == cancels) {
      interrupted = true;
      continue;
    }
    // Another thread's call holds the server's one blocking slot: try again
    // shortly, so that this call blocks as its caller expects.
    if (outcome.error != wsa::WSAEINPROGRESS) return outcome;
    Pause(pause);
    pause = std::min(pause * 2, 20000);
  }
}

// A call whose result is a status: 0, or -1 with errno.
int Sockets::StatusCall(call::Index index, const std::vector<uint8_t>& block) try {
  Outcome out = Relay(index, block);
  return out.failed ? Failed(ErrnoOfWinsock(out.error)) : 0;
}
FERRY_TRANSPORT_GUARD(-1)

// --- WinSock's own ---

int Sockets::WSACancelBlockingCall() try {
  ++cancels_;  // the call it ends fails, and is not tried again
  return StatusCall(call::kWSACancelBlockingCall, {});
}
FERRY_TRANSPORT_GUARD(-1)

bool Sockets::WSAIsBlocking() try { return Call(call::kWSAIsBlocking, nullptr, 0) != 0; }
FERRY_TRANSPORT_GUARD(false)

#undef FERRY_TRANSPORT_GUARD

}  // namespace ferry
