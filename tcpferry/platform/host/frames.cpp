#include "tcpferry/platform/host/frames.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace host {

namespace {

// Takes fields off the front of a body; once a field does not fit, every
// later take fails too.
class BodyCursor {
 public:
  BodyCursor(uint8_t* p, size_t size) : p_(p), left_(size) {}
  bool U16(uint16_t& value) {
    if (!Has(2)) return false;
    value = LoadU16(p_);
    Skip(2);
    return true;
  }
  bool U32(uint32_t& value) {
    if (!Has(4)) return false;
    value = LoadU32(p_);
    Skip(4);
    return true;
  }
  bool Bytes(size_t size, uint8_t*& data) {
    if (!Has(size)) return false;
    data = p_;
    Skip(size);
    return true;
  }
  bool Text(std::string_view& text) {
    uint16_t size = 0;
    uint8_t* data = nullptr;
    if (!U16(size) || !Bytes(size, data)) return false;
    text = std::string_view(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool AtEnd() const { return ok_ && left_ == 0; }

 private:
  bool Has(size_t size) {
    if (!ok_ || left_ < size) ok_ = false;
    return ok_;
  }
  void Skip(size_t size) {
    p_ += size;
    left_ -= size;
  }
  uint8_t* p_;
  size_t left_;
  bool ok_ = true;
};

}  // namespace

bool ParseRequest(uint8_t* body, size_t size, FrameRequest& request) {
  request = FrameRequest{};
  BodyCursor cursor(body, size);
  if (!cursor.U16(request.operation)) return false;
  switch (request.operation) {
    case kFrameSend:
    case kFramePost:
      if (!cursor.U16(request.hwnd) || !cursor.U16(request.message) ||
          !cursor.U16(request.wParam))
        return false;
      if (request.message == kFrameCopyData) {
        if (!cursor.U32(request.dwData) || !cursor.U32(request.cbData)) return false;
        if (!cursor.Bytes(request.cbData, request.data)) return false;
      } else if (!cursor.U32(request.lParam)) {
        return false;
      }
      break;
    case kFrameDdeConnect:
      if (!cursor.Text(request.service) || !cursor.Text(request.topic)) return false;
      break;
    case kFrameDdeRequest:
      if (!cursor.U32(request.conversation) || !cursor.Text(request.item) ||
          !cursor.U16(request.format))
        return false;
      break;
    case kFrameDdeDisconnect:
      if (!cursor.U32(request.conversation)) return false;
      break;
    default:
      return false;
  }
  return cursor.AtEnd();
}

std::vector<uint8_t> RefusalFrame(std::string_view reason) {
  FrameBuilder frame;
  frame.U32(kFrameRefused).Bytes(reason.data(), reason.size());
  return frame.Finish();
}

bool IsRefusal(const uint8_t* body, uint32_t length, std::string* reason) {
  if (length <= 4 || LoadU32(body) != kFrameRefused) return false;
  if (reason != nullptr) reason->assign(reinterpret_cast<const char*>(body + 4), length - 4);
  return true;
}

// Room for the fields of any frame but a payload, so that building one
// allocates once.
constexpr size_t kFieldsRoom = 64;

FrameBuilder::FrameBuilder() {
  bytes_.reserve(kFieldsRoom);
  bytes_.resize(4);
}

FrameBuilder::FrameBuilder(uint16_t operation, size_t payload) : FrameBuilder() {
  bytes_.reserve(kFieldsRoom + payload);
  U16(operation);
}

FrameBuilder& FrameBuilder::U16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  return *this;
}

FrameBuilder& FrameBuilder::U32(uint32_t value) {
  uint8_t raw[4];
  StoreU32(raw, value);
  return Bytes(raw, 4);
}

FrameBuilder& FrameBuilder::Bytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size > 0) bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}

FrameBuilder& FrameBuilder::Text(std::string_view text) {
  U16(static_cast<uint16_t>(text.size()));
  return Bytes(text.data(), text.size());
}

const std::vector<uint8_t>& FrameBuilder::Finish() {
  StoreU32(bytes_.data(), static_cast<uint32_t>(bytes_.size() - 4));
  return bytes_;
}

std::vector<uint8_t> SendFrame(uint16_t operation, uint16_t hwnd, uint16_t message,
                               uint16_t wParam, uint32_t lParam) {
  return FrameBuilder(operation).U16(hwnd).U16(message).U16(wParam).U32(lParam).Finish();
}

std::vector<uint8_t> CopyDataFrame(uint16_t operation, uint16_t hwnd, uint16_t wParam,
                                   uint32_t dwData, const void* data, uint32_t size,
                                   uint32_t tailSize) {
  std::vector<uint8_t> frame = FrameBuilder(operation, size)
                                   .U16(hwnd)
                                   .U16(kFrameCopyData)
                                   .U16(wParam)
                                   .U32(dwData)
                                   .U32(size + tailSize)
                                   .Bytes(data, size)
                                   .Finish();
  StoreU32(frame.data(), static_cast<uint32_t>(frame.size() - 4) + tailSize);
  return frame;
}

bool WriteAll(int fd, const void* data, size_t size) { return WriteAll(fd, data, size, nullptr, 0); }

bool WriteAll(int fd, const void* head, size_t headSize, const void* tail, size_t tailSize) {
  iovec parts[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(tail), tailSize}};
  iovec* part = parts;
  int count = tailSize > 0 ? 2 : 1;
  while (count > 0) {
    if (part->iov_len == 0) {
      ++part;
      --count;
      continue;
    }
    msghdr message{};
    message.msg_iov = part;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Skip what went, part by part.
    for (size_t sent = static_cast<size_t>(n); sent > 0;) {
      size_t step = sent < part->iov_len ? sent : part->iov_len;
      part->iov_base = static_cast<uint8_t*>(part->iov_base) + step;
      part->iov_len -= step;
      sent -= step;
      if (part->iov_len == 0 && count > 0) {
        ++part;
        --count;
      }
    }
  }
  return true;
}

FrameBuffer::Front FrameBuffer::Peek(uint8_t*& body, uint32_t& length) const {
  const size_t held = end_ - start_;
  if (held < 4) return kIncomplete;
  length = LoadU32(data_.get() + start_);
  if (length > kMaxFrameLength) return kTooLong;
  if (held - 4 < length) return kIncomplete;
  body = data_.get() + start_ + 4;
  return kFrame;
}

void FrameBuffer::Drop(uint32_t length) {
  start_ += 4 + static_cast<size_t>(length);
  if (start_ >= end_) start_ = end_ = 0;  // empty: the next read starts at the front
}

bool FrameBuffer::MakeRoom(size_t room) {
  if (capacity_ - end_ >= room) return true;
  const size_t held = end_ - start_;
  if (start_ > 0 && capacity_ - held >= room) {  // the held bytes move to the front
    std::memmove(data_.get(), data_.get() + start_, held);
    start_ = 0;
    end_ = held;
    return true;
  }
  const size_t capacity = held + room;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
  if (!grown) return false;
  if (held > 0) std::memcpy(grown.get(), data_.get() + start_, held);
  data_ = std::move(grown);
  capacity_ = capacity;
  start_ = 0;
  end_ = held;
  return true;
}

ssize_t FrameBuffer::ReadFrom(int fd, int flags) {
  const size_t held = end_ - start_;
  size_t room = chunk_;
  if (held >= 4) {  // room for the whole of the frame at the front
    const size_t whole = 4 + static_cast<size_t>(LoadU32(data_.get() + start_));
    if (whole <= 4 + kMaxFrameLength && whole > held + room) room = whole - held;
  }
  if (!MakeRoom(room)) {
    errno = ENOMEM;
    return -1;
  }
  ssize_t n = ::recv(fd, data_.get() + end_, capacity_ - end_, flags);
  if (n > 0) end_ += static_cast<size_t>(n);
  return n;
}

void FrameBuffer::Release() {
  if (end_ != start_) return;
  data_.reset();
  capacity_ = start_ = end_ = 0;
}

bool FrameReader::Next(int fd, const uint8_t*& body, uint32_t& length) {
  if (holding_) {
    buffer_.Drop(taken_);
    holding_ = false;
  }
  for (;;) {
    uint8_t* front = nullptr;
    switch (buffer_.Peek(front, length)) {
      case FrameBuffer::kFrame:
        body = front;
        taken_ = length;
        holding_ = true;
        return true;
      case FrameBuffer::kTooLong:
        return false;
      case FrameBuffer::kIncomplete:
        break;
    }
    ssize_t n = buffer_.ReadFrom(fd, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
  }
}

bool FrameReader::Next(int fd, std::vector<uint8_t>& body) {
  const uint8_t* front = nullptr;
  uint32_t length = 0;
  if (!Next(fd, front, length)) return false;
  body.assign(front, front + length);
  return true;
}

}  // namespace host
