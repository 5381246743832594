// The relay client's transport on Win32, as a client on Windows speaks to a
// TCPFERRY server: the server is started with a command line, so that it
// registers its DDE service "TCPFERRY.DLL-XXXX", whose digits are its
// window; each call is a WM_COPYDATA message to that window, with the call
// index in wParam; a reply block is fetched by a DDE request whose item is
// the reply handle in hex, in the one conversation the client keeps with
// the service until it is done. Ending that conversation ends the server.
//
// The classes have the names and calls of the Linux transport
// (client/ferry_client.h), so that the BSD-like calls are one source for
// both.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/ferry_names.h"

namespace ferry {

class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Kept for the callers of the Linux transport, whose servers limit each
// process's connections; a Windows server never refuses one so.
class ConnectionRefused : public TransportError {
 public:
  using TransportError::TransportError;
};

class DdeSession;

// The folder of the running program.
std::string ProgramFolder();

// What reaches a service: on Win32 the service name itself.
std::string ServiceAddress(const std::string& service);

// The way to one server. Calls may come from any thread: WM_COPYDATA is
// sent by the calling thread, the DDE transactions go through the
// process's one DDEML instance, which lives on a thread of its own.
class Connection {
 public:
  explicit Connection(const std::string& service);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // WM_COPYDATA with wParam `index` and the request block: its result.
  int32_t CopyData(uint16_t hwnd, uint16_t index, const void* data, uint32_t size,
                   uint32_t dwData = 0);
  // The same for a request block in two parts (its fields, then a send's
  // data): WM_COPYDATA takes one piece of memory, so they are joined.
  int32_t CopyData(uint16_t hwnd, uint16_t index, const void* head, uint32_t headSize,
                   const void* tail, uint32_t tailSize);
  // The conversation with the service, 0 when refused. All connections of
  // the process share one conversation per service; it ends when the last
  // of them has disconnected or gone.
  uint32_t DdeConnect(std::string_view service, std::string_view topic);
  // True with the data when the server delivered some.
  bool DdeRequest(uint32_t conversation, std::string_view item, uint16_t format,
                  std::vector<uint8_t>& data);
  uint32_t DdeDisconnect(uint32_t conversation);

 private:
  std::shared_ptr<DdeSession> session_;
  std::string service_;
  bool connected_ = false;
};

struct ServerOptions {
  // The server program: $TCPFERRY_PROGRAM, else TCPFERRY.EXE beside this
  // program.
  std::string program;
  // Kept for the Linux transport's callers; a Windows server takes no
  // settings from its environment.
  std::vector<std::string> environment;
  int startTimeoutMs = 15000;
};

// A server process that this client started; ended (TerminateProcess) when
// the object goes while it still runs, and, where Windows has job objects,
// when this process ends.
class ServerProcess {
 public:
  // Starts the server with these command-line words and waits until it is
  // ready: with words, until its DDE service is announced and answers a
  // connection; without, until its window exists.
  static ServerProcess Start(const std::vector<std::string>& words,
                             const ServerOptions& options = {});
  ~ServerProcess();
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint32_t pid() const { return pid_; }
  uint16_t hwnd() const { return hwnd_; }
  const std::string& service() const { return service_; }  // "" without a command line
  // A connection to the server's window and, with a service, its service.
  Connection Connect() const;

  // Waits for the process to end: its exit code, or -1 when it still runs
  // after timeoutMs.
  int Wait(int timeoutMs);
  bool Running();
  void Kill();

 private:
  ServerProcess() = default;
  void Release();
  void* process_ = nullptr;  // the process handle
  uint32_t pid_ = 0;
  uint16_t hwnd_ = 0;
  std::string service_;
  std::shared_ptr<DdeSession> session_;
  bool holdsConversation_ = false;
};

// The window of the server started without a command line: the hidden
// window of `pid` with the server's title; 0 when there is none.
uint16_t FindServerWindow(uint32_t pid);

}  // namespace ferry
