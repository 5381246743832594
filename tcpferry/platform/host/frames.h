// The frames a client speaks on a connection to a task socket. Little-endian:
//
//   request = u32 length of what follows, u16 operation, body
//   reply   = u32 length of what follows, body
//
//   1 SEND            u16 hwnd, u16 msg, u16 wParam, then for WM_COPYDATA
//                     u32 dwData, u32 cbData, cbData bytes, else u32 lParam.
//                     Reply: u32 result.
//   2 POST            as SEND, no reply.
//   3 DDE_CONNECT     u16 n + service bytes, u16 n + topic bytes.
//                     Reply: u32 conversation, 0 = refused.
//   4 DDE_REQUEST     u32 conversation, u16 n + item bytes, u16 format.
//                     Reply: u32 status (1 = data), u32 n, n bytes.
//   5 DDE_DISCONNECT  u32 conversation. Reply: u32 status.
//
// A request whose lengths do not add up exactly is refused (ParseRequest),
// and the server closes the connection. A connection the server will not
// take (every place held, or the client process holds its share) gets one
// reply before it is closed: u32 kFrameRefused, then the reason as text;
// no other reply is longer than 4 bytes and starts so. Shared by the server
// and the client.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum FrameOperation : uint16_t {
  kFrameSend = 1,
  kFramePost = 2,
  kFrameDdeConnect = 3,
  kFrameDdeRequest = 4,
  kFrameDdeDisconnect = 5,
};

// No frame is longer than this (the length field's value); a send request of
// 64 KiB with its fields fits with room to spare.
constexpr uint32_t kMaxFrameLength = 256 * 1024;
constexpr uint16_t kFrameCopyData = 0x004A;  // WM_COPYDATA
constexpr uint32_t kFrameRefused = 0xFFFFFFFE;

// The refusal reply, and whether a reply body is one (with its reason).
std::vector<uint8_t> RefusalFrame(std::string_view reason);
bool IsRefusal(const uint8_t* body, uint32_t length, std::string* reason = nullptr);

uint16_t LoadU16(const uint8_t* p);
uint32_t LoadU32(const uint8_t* p);
void StoreU32(uint8_t* p, uint32_t value);

struct FrameRequest {
  uint16_t operation = 0;
  // SEND and POST
  uint16_t hwnd = 0;
  uint16_t message = 0;
  uint16_t wParam = 0;
  uint32_t lParam = 0;
  uint32_t dwData = 0;
  uint32_t cbData = 0;
  uint8_t* data = nullptr;  // cbData bytes inside the parsed body (WM_COPYDATA)
  // DDE
  std::string_view service;
  std::string_view topic;
  std::string_view item;
  uint32_t conversation = 0;
  uint16_t format = 0;
};

// Parses one request body (what follows the length). False when the
// operation is unknown or the fields do not fill the body exactly.
bool ParseRequest(uint8_t* body, size_t size, FrameRequest& request);

// Builds one frame: the length is filled in by Finish.
class FrameBuilder {
 public:
  FrameBuilder();                          // a reply
  // A request; `payload`: the bytes it will carry beyond its fields.
  explicit FrameBuilder(uint16_t operation, size_t payload = 0);
  FrameBuilder& U16(uint16_t value);
  FrameBuilder& U32(uint32_t value);
  FrameBuilder& Bytes(const void* data, size_t size);
  FrameBuilder& Text(std::string_view text);  // u16 n + bytes
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> SendFrame(uint16_t operation, uint16_t hwnd, uint16_t message,
                               uint16_t wParam, uint32_t lParam);
// WM_COPYDATA with a block of `size` bytes at `data`. With `tailSize`, the
// block has that many bytes more, which are not in the frame: its lengths
// count them, and they follow it on the wire (WriteAll's tail).
std::vector<uint8_t> CopyDataFrame(uint16_t operation, uint16_t hwnd, uint16_t wParam,
                                   uint32_t dwData, const void* data, uint32_t size,
                                   uint32_t tailSize = 0);

// Writes all bytes, without SIGPIPE; false when the connection fails.
bool WriteAll(int fd, const void* data, size_t size);
// The same for a frame in two parts (its head and a payload kept elsewhere),
// in one system call where the socket takes it all.
bool WriteAll(int fd, const void* head, size_t headSize, const void* tail, size_t tailSize);

// What has arrived of a stream of frames and not been taken yet. The bytes
// are read straight into the buffer (never cleared first) and a whole frame
// is handed out where it lies, so a frame is not copied on its way in.
class FrameBuffer {
 public:
  enum Front { kIncomplete, kFrame, kTooLong };

  // `chunk`: the room a read offers at least, so that a reply block and its
  // header come in one read.
  explicit FrameBuffer(size_t chunk) : chunk_(chunk) {}

  // The first frame's body, which stays in the buffer until Drop; kTooLong
  // for a length above kMaxFrameLength.
  Front Peek(uint8_t*& body, uint32_t& length) const;
  // Removes the frame Peek handed out (of that length).
  void Drop(uint32_t length);
  // One recv(fd, ..., flags) into the free room, made large enough for the
  // frame at the front: recv's result, -1 with errno ENOMEM when no room
  // can be had.
  ssize_t ReadFrom(int fd, int flags);
  // Gives the memory back when nothing is held.
  void Release();

 private:
  bool MakeRoom(size_t room);
  size_t chunk_;
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t start_ = 0;  // first byte not taken
  size_t end_ = 0;    // one past the last byte read
};

// Reads whole frames from a blocking connection, keeping what arrives
// beyond the current frame for the next call.
class FrameReader {
 public:
  // The next frame's body; false on end of connection, error, or a length
  // above kMaxFrameLength.
  bool Next(int fd, std::vector<uint8_t>& body);
  // The same without a copy: the body stays valid until the next call.
  bool Next(int fd, const uint8_t*& body, uint32_t& length);

 private:
  FrameBuffer buffer_{16384};
  uint32_t taken_ = 0;  // the length of the frame handed out, dropped on the next call
  bool holding_ = false;
};

}  // namespace host
