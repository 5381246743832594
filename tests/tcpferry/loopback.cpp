#include "tests/tcpferry/loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tcpferry_test {

const std::string kNoSuchHost = std::string(64, 'x') + ".invalid";

Block& Block::U32(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  return *this;
}

Block& Block::U16(size_t offset, uint16_t value) {
  bytes_.at(offset) = static_cast<uint8_t>(value);
  bytes_.at(offset + 1) = static_cast<uint8_t>(value >> 8);
  return *this;
}

Block& Block::Bytes(size_t offset, const void* data, size_t size) {
  if (offset + size > bytes_.size()) throw std::out_of_range("block too small");
  std::memcpy(bytes_.data() + offset, data, size);
  return *this;
}

Block& Block::Text(size_t offset, const std::string& text) {
  return Bytes(offset, text.c_str(), text.size() + 1);
}

uint32_t U32At(const std::vector<uint8_t>& block, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | block.at(offset + i);
  return value;
}

uint16_t U16At(const std::vector<uint8_t>& block, size_t offset) {
  return static_cast<uint16_t>(block.at(offset) | (block.at(offset + 1) << 8));
}

std::string TextAt(const std::vector<uint8_t>& block, size_t offset, size_t size) {
  const char* start = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(start, strnlen(start, size));
}

std::vector<uint8_t> WinsockAddress(uint16_t port, uint32_t address) {
  std::vector<uint8_t> name(16, 0);
  name[0] = 2;  // AF_INET, little-endian
  name[2] = static_cast<uint8_t>(port >> 8);
  name[3] = static_cast<uint8_t>(port);
  for (int i = 0; i < 4; ++i) name[4 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  return name;
}

uint16_t PortOf(const std::vector<uint8_t>& block, size_t offset) {
  return static_cast<uint16_t>((block.at(offset + 2) << 8) | block.at(offset + 3));
}

bool ReadExactly(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    pollfd one{fd, POLLIN, 0};
    if (poll(&one, 1, 10000) <= 0) return false;
    ssize_t n = recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int LoopbackSocket(int type, uint16_t& port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// --- EchoServer ---

EchoServer::EchoServer(int type) : type_(type) {
  fd_ = LoopbackSocket(type, port_);
  if (type == SOCK_STREAM) listen(fd_, 128);
  thread_ = std::thread([this] { Serve(); });
}

EchoServer::~EchoServer() {
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  for (auto& connection : connections_) connection.join();
  close(fd_);
}

void EchoServer::Serve() {
  char buffer[65536];
  while (!stopping_) {
    pollfd one{fd_, POLLIN, 0};
    if (poll(&one, 1, 50) <= 0) continue;
    if (type_ == SOCK_DGRAM) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &size);
      if (n >= 0) sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
      continue;
    }
    int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    connections_.emplace_back([this, connection] {
      char data[65536];
      for (;;) {
        pollfd wait{connection, POLLIN, 0};
        int ready = poll(&wait, 1, 50);
        if (stopping_) break;
        if (ready <= 0) continue;
        ssize_t n = recv(connection, data, sizeof data, 0);
        if (n <= 0) break;
        for (ssize_t sent = 0; sent < n;) {
          ssize_t m = send(connection, data + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
          if (m <= 0) break;
          sent += m;
        }
      }
      close(connection);
    });
  }
}

// --- Listener ---

Listener::Listener() {
  fd_ = LoopbackSocket(SOCK_STREAM, port_);
  listen(fd_, 128);
}

Listener::~Listener() { close(fd_); }

int Listener::Accept() {
  pollfd one{fd_, POLLIN, 0};
  if (poll(&one, 1, 10000) <= 0) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// --- SocketTest ---

void SocketTest::SetUp() {
  RelayTest::SetUp();
  server_ = &Start({"DDE"});
  relay_.emplace(ferry::Relay::Attach(server_->service()));
  ASSERT_EQ(relay_->Call(kStartup, Fields({0x0101}).data(), 4), 0);
}

void SocketTest::TearDown() {
  relay_.reset();
  RelayTest::TearDown();
}

int32_t SocketTest::Call(uint16_t index, const Block& block) { return Call(index, block.bytes()); }

int32_t SocketTest::Call(uint16_t index, const std::vector<uint8_t>& block) {
  return relay_->Call(index, block.data(), static_cast<uint32_t>(block.size()));
}

int32_t SocketTest::LastError() { return relay_->Call(kGetLastError); }

std::vector<uint8_t> SocketTest::Reply(int32_t handle) {
  EXPECT_NE(handle, 0);
  EXPECT_NE(handle, -1);
  auto reply = relay_->Fetch(static_cast<uint32_t>(handle));
  EXPECT_TRUE(reply.has_value()) << "no reply block behind " << handle;
  return reply.value_or(std::vector<uint8_t>{});
}

uint32_t SocketTest::NewSocket(int type) {
  int32_t s = Call(kSocket, Fields({2, static_cast<uint32_t>(type), 0}));
  EXPECT_GT(s, 0) << "socket failed with " << LastError();
  return static_cast<uint32_t>(s);
}

uint32_t SocketTest::Connected(Listener& listener, int& peer) {
  uint32_t s = NewSocket();
  Block connect(24);
  connect.U32(0, s).Bytes(4, WinsockAddress(listener.port()).data(), 16).U32(20, 16);
  EXPECT_EQ(Call(kConnect, connect), 0) << "connect failed with " << LastError();
  peer = listener.Accept();
  EXPECT_GE(peer, 0);
  return s;
}

std::optional<std::string> SocketTest::Receive(uint32_t socket, int32_t length, uint32_t flags) {
  int32_t result = Call(kRecv, Fields({socket, static_cast<uint32_t>(length), flags}));
  if (result == -1) return std::nullopt;
  if (result == 0) return std::string();
  std::vector<uint8_t> reply = Reply(result);
  if (reply.size() < 4) return std::string();
  EXPECT_EQ(U32At(reply, 0), reply.size() - 4);
  return std::string(reply.begin() + 4, reply.end());
}

int32_t SocketTest::SendText(uint32_t socket, const std::string& text) {
  Block send(12 + text.size());
  send.U32(0, socket).U32(4, static_cast<uint32_t>(text.size())).Bytes(12, text.data(), text.size());
  return Call(kSend, send);
}

}  // namespace tcpferry_test
