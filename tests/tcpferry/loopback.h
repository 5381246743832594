// Host-side loopback peers for the relay's socket tests: echo servers on
// threads, a listener whose connections the test holds, request blocks and
// WinSock sockaddrs, and a relay fixture that has started WinSock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {

// More call indices.
constexpr uint16_t kAccept = 0;
constexpr uint16_t kBind = 1;
constexpr uint16_t kCloseSocket = 2;
constexpr uint16_t kConnect = 3;
constexpr uint16_t kGetPeerName = 4;
constexpr uint16_t kGetSockName = 5;
constexpr uint16_t kGetSockOpt = 6;
constexpr uint16_t kIoctlSocket = 11;
constexpr uint16_t kListen = 12;
constexpr uint16_t kRecv = 15;
constexpr uint16_t kRecvFrom = 16;
constexpr uint16_t kSelect = 17;
constexpr uint16_t kSend = 18;
constexpr uint16_t kSendTo = 19;
constexpr uint16_t kSetSockOpt = 20;
constexpr uint16_t kShutdown = 21;
constexpr uint16_t kSocket = 22;
constexpr uint16_t kGetHostByAddr = 23;
constexpr uint16_t kGetHostByName = 24;
constexpr uint16_t kGetProtoByName = 25;
constexpr uint16_t kGetProtoByNumber = 26;
constexpr uint16_t kGetServByName = 27;
constexpr uint16_t kGetServByPort = 28;
constexpr uint16_t kGetHostName = 29;
constexpr uint16_t kAsyncSelect = 30;

constexpr int32_t kWSAENOTSOCK = 10038;
constexpr int32_t kWSAEMSGSIZE = 10040;
constexpr int32_t kWSAENOPROTOOPT = 10042;
constexpr int32_t kWSAEAFNOSUPPORT = 10047;
constexpr int32_t kWSAEWOULDBLOCK = 10035;
constexpr int32_t kWSAENOBUFS = 10055;
constexpr int32_t kWSAECONNREFUSED = 10061;
constexpr int32_t kWSAHOST_NOT_FOUND = 11001;
constexpr int32_t kWSANO_DATA = 11004;

// A host name that cannot be found, and is known not to be without asking a
// name server: its first label is longer than the 63 bytes a label may have.
extern const std::string kNoSuchHost;

// A request block with fields at byte offsets, little-endian.
class Block {
 public:
  explicit Block(size_t size, uint8_t fill = 0) : bytes_(size, fill) {}
  Block& U32(size_t offset, uint32_t value);
  Block& U16(size_t offset, uint16_t value);
  Block& Bytes(size_t offset, const void* data, size_t size);
  Block& Text(size_t offset, const std::string& text);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

uint32_t U32At(const std::vector<uint8_t>& block, size_t offset);
uint16_t U16At(const std::vector<uint8_t>& block, size_t offset);
std::string TextAt(const std::vector<uint8_t>& block, size_t offset, size_t size);

// WinSock's 16-byte sockaddr_in for 127.0.0.1 (or `address`, host order)
// and a port (host order).
std::vector<uint8_t> WinsockAddress(uint16_t port, uint32_t address = INADDR_LOOPBACK);
uint16_t PortOf(const std::vector<uint8_t>& block, size_t offset);  // host order

// A host sockaddr_in for 127.0.0.1 and a port (host order).
sockaddr_in LoopbackAddress(uint16_t port);
// Reads exactly `size` bytes, or fails after a few seconds.
bool ReadExactly(int fd, void* buffer, size_t size);
// A host loopback socket bound to a free port.
int LoopbackSocket(int type, uint16_t& port);

// Echoes every TCP connection (or every datagram) back, on threads of its
// own, until it goes.
class EchoServer {
 public:
  explicit EchoServer(int type);
  ~EchoServer();
  uint16_t port() const { return port_; }

 private:
  void Serve();
  int type_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// A TCP listener on loopback whose connections the test takes and holds.
class Listener {
 public:
  Listener();
  ~Listener();
  uint16_t port() const { return port_; }
  // The next connection; -1 if none comes within a few seconds.
  int Accept();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A server with WinSock started, its relay (DDE conversation), and calls
// with blocks.
class SocketTest : public RelayTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  int32_t Call(uint16_t index, const Block& block);
  int32_t Call(uint16_t index, const std::vector<uint8_t>& block);
  int32_t LastError();
  // The reply block behind a handle (fails the test when there is none).
  std::vector<uint8_t> Reply(int32_t handle);
  // A new relay socket (AF_INET, `type`).
  uint32_t NewSocket(int type = 1);
  // A relay TCP socket connected to `listener`, and the host end of it.
  uint32_t Connected(Listener& listener, int& peer);
  // Receives through the relay (call 15): the bytes, "" for 0, or no value
  // for -1.
  std::optional<std::string> Receive(uint32_t socket, int32_t length, uint32_t flags = 0);
  int32_t SendText(uint32_t socket, const std::string& text);

  ferry::ServerProcess* server_ = nullptr;
  std::optional<ferry::Relay> relay_;
};

}  // namespace tcpferry_test
