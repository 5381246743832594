// The 32-bit side of the relay: finds or starts a TCPFERRY server, keeps the
// DDE conversation with it, sends each WinSock call as a WM_COPYDATA message
// and fetches reply blocks through DDE requests.
//
//   ferry::ServerProcess server = ferry::ServerProcess::Start({"DDE"});
//   ferry::Relay relay = ferry::Relay::Attach(server.service());
//   uint8_t version[4] = {1, 1, 0, 0};
//   int32_t status = relay.Call(call::kWSAStartup, version, sizeof version);  // call_table.h
//   int32_t handle = relay.Call(index, block, sizeof block);      // a call with a reply block
//   std::optional<std::vector<uint8_t>> reply = relay.Fetch(handle);
//
// Transport failures (no server, a closed connection, a malformed reply)
// throw ferry::TransportError; WinSock failures are results, as the server
// gives them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/ferry_names.h"
#include "tcpferry/platform/host/frames.h"

namespace ferry {

class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server would not take a connection: every one of its places is held,
// or this process holds its share of them. what() says which.
class ConnectionRefused : public TransportError {
 public:
  using TransportError::TransportError;
};

// The runtime folder (as the server finds it), checked: a folder of another
// user, or one open to group or others, throws.
std::string RuntimeFolder();

// The socket path that reaches a service's owner.
std::string ServiceAddress(const std::string& service);

// One connection to a task socket. A connection carries one request at a
// time, so each client thread keeps its own.
class Connection {
 public:
  explicit Connection(const std::string& socketPath);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint32_t Send(uint16_t hwnd, uint16_t message, uint16_t wParam, uint32_t lParam);
  void Post(uint16_t hwnd, uint16_t message, uint16_t wParam, uint32_t lParam);
  // WM_COPYDATA with wParam `index` and the request block.
  int32_t CopyData(uint16_t hwnd, uint16_t index, const void* data, uint32_t size,
                   uint32_t dwData = 0);
  // The same for a request block in two parts: its fields, and its last
  // `tailSize` bytes (a send's data) written from where they lie, in the
  // same system call, instead of being copied into the frame first.
  int32_t CopyData(uint16_t hwnd, uint16_t index, const void* head, uint32_t headSize,
                   const void* tail, uint32_t tailSize);
  // The conversation, 0 when refused.
  uint32_t DdeConnect(std::string_view service, std::string_view topic);
  // True with the data when the server delivered some.
  bool DdeRequest(uint32_t conversation, std::string_view item, uint16_t format,
                  std::vector<uint8_t>& data);
  uint32_t DdeDisconnect(uint32_t conversation);

  // Raw frames, for callers that speak the frames themselves.
  void Write(const std::vector<uint8_t>& frame);
  // The next reply's body; false when the server closed the connection.
  // A refusal comes as its body (host::IsRefusal).
  bool ReadReply(std::vector<uint8_t>& body);
  int fd() const { return fd_; }

 private:
  uint32_t Exchange32(const std::vector<uint8_t>& frame);
  // The 4-byte reply to a request written.
  uint32_t Reply32();
  // The next reply's body, where it lies; throws when the connection ended
  // or the server refused it.
  void NextReply(const uint8_t*& body, uint32_t& length);
  // Throws for a connection the server ended: ConnectionRefused when its
  // last word was a refusal.
  [[noreturn]] void Lost();
  int fd_ = -1;
  host::FrameReader reader_;
};

struct ServerOptions {
  // The server program: $TCPFERRY_PROGRAM, else "tcpferry" on PATH.
  std::string program;
  // NAME=VALUE settings added to the server's environment
  // (WIN16_FIRST_HWND=1A2C ...). The runtime folder is the client's own.
  std::vector<std::string> environment;
  int startTimeoutMs = 10000;
};

// A server process that this client started. It is ended (SIGKILL) when the
// object goes while it still runs, or when the thread that started it ends,
// so no server outlives its owner.
class ServerProcess {
 public:
  // Starts the server with these command-line words and waits until it is
  // ready: with words, until its DDE service is registered; without, until
  // its window exists.
  static ServerProcess Start(const std::vector<std::string>& words,
                             const ServerOptions& options = {});
  ~ServerProcess();
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  uint16_t hwnd() const { return hwnd_; }
  const std::string& service() const { return service_; }  // "" without a command line
  std::string WindowPath() const;  // the hwnd-XXXX link
  Connection Connect() const;

  // Waits for the process to end: its exit status, 128 + the signal that
  // ended it, or -1 when it still runs after timeoutMs.
  int Wait(int timeoutMs);
  bool Running();
  void Kill();

 private:
  ServerProcess() = default;
  pid_t pid_ = 0;
  uint16_t hwnd_ = 0;
  std::string folder_;
  std::string service_;
  int status_ = -1;
};

// The client's side of one server: its window, the DDE conversation, the
// calls and the reply fetch. Ending the conversation ends the server.
class Relay {
 public:
  // Finds the service in the runtime folder and opens the conversation.
  static Relay Attach(const std::string& service);

  uint16_t hwnd() const { return hwnd_; }
  uint32_t conversation() const { return conversation_; }

  // One call: its 32-bit result, by the call's kind.
  int32_t Call(uint16_t index, const void* block = nullptr, uint32_t size = 0);
  // The reply block behind a handle; nothing when the server has no data
  // for it (0, failed, foreign or already fetched).
  std::optional<std::vector<uint8_t>> Fetch(uint32_t handle);
  // Another connection to the server, for another thread.
  Connection OpenConnection() const;
  // Ends the conversation.
  void Close();

 private:
  Relay(std::string socketPath, uint16_t hwnd, Connection connection);
  std::string socketPath_;
  uint16_t hwnd_;
  Connection connection_;
  uint32_t conversation_ = 0;
};

}  // namespace ferry
