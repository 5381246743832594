// A window of the client process, for the messages a server posts to it
// (the WSAAsyncSelect events): a 16-bit handle with its hwnd-XXXX link in
// the runtime folder, pointing at this process's task socket
// (task-<pid>.sock), on which servers deliver POST frames.
//
//   ferry::Window window = ferry::Window::Open();
//   net->WSAAsyncSelect(s, window.hwnd(), WM_USER + 1, FD_READ | FD_CLOSE);
//   ferry::Window::Message message;
//   if (window.Next(message, 1000)) ...   // message.wParam is the socket
//
// A process has one window at a time (its task socket carries one name).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ferry {

class Window {
 public:
  struct Message {
    uint16_t message = 0;
    uint16_t wParam = 0;
    uint32_t lParam = 0;
  };

  // Throws TransportError when the runtime folder cannot be used, the
  // process has a window already, or no handle is free.
  static Window Open();
  ~Window();
  Window(Window&& other) noexcept;
  Window& operator=(Window&&) = delete;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  uint16_t hwnd() const { return hwnd_; }
  // The next message posted to the window, waiting at most timeoutMs
  // (below 0: without limit); false when none came in time.
  bool Next(Message& message, int timeoutMs);

 private:
  Window() = default;
  struct Peer {
    int fd;
    std::vector<uint8_t> input;
  };
  void Accept();
  void Read(Peer& peer);
  void Close();

  uint16_t hwnd_ = 0;
  int listenFd_ = -1;
  std::string socketPath_;
  std::string linkPath_;
  std::vector<Peer> peers_;
  std::deque<Message> queue_;
};

}  // namespace ferry
