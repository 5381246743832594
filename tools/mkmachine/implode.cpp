// Implode encoder. The three codes are canonical prefix codes fixed by the
// format, given as compact tables of (repeat, length) nibbles. They are
// written most significant bit first with every bit inverted, which is how
// the library's decoder reads them; extra and low bits are plain values,
// least significant bit first.
#include "implode.h"

#include <array>
#include <stdexcept>
#include <vector>

namespace mkmachine {

const uint16_t kImplodeLengthBase[16] = {3,  2,  4,  5,  6,  7,   8,   9,
                                         10, 12, 16, 24, 40, 72, 136, 264};
const uint8_t kImplodeLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                         1, 2, 3, 4, 5, 6, 7, 8};

namespace {

// Compact code tables: each byte is (count - 1) << 4 | code length.
const uint8_t kLiteralTable[] = {
    11, 124, 8,   7,   28,  7,   188, 13,  76,  4,  10, 8,  12, 10, 12, 10, 8,  23, 8,
    9,  7,   6,   7,   8,   7,   6,   55,  8,   23, 24, 12, 11, 7,  9,  11, 12, 6,  7,
    22, 5,   7,   24,  6,   11,  9,   6,   7,   22, 7,  11, 38, 7,  9,  8,  25, 11, 8,
    11, 9,   12,  8,   12,  5,   38,  5,   38,  5,  11, 7,  5,  6,  21, 6,  10, 53, 8,
    7,  24,  10,  27,  44,  253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12,
    45, 44,  173};
const uint8_t kLengthTable[] = {2, 35, 36, 53, 38, 23};
const uint8_t kDistanceTable[] = {2, 20, 53, 230, 247, 151, 248};

constexpr int kMaxCodeLength = 13;
constexpr uint16_t kEndLength = 519;
constexpr uint16_t kMaxCopy = 518;

// Expands a compact table into code lengths and assigns canonical codes:
// shorter codes first, within one length in symbol order.
template <size_t N>
std::array<ImplodeCode, N> BuildCode(const uint8_t* table, size_t tableSize) {
  std::array<ImplodeCode, N> code{};
  size_t symbol = 0;
  for (size_t i = 0; i < tableSize; ++i) {
    int repeat = (table[i] >> 4) + 1;
    for (int r = 0; r < repeat; ++r) {
      if (symbol >= N) throw std::logic_error("implode code table too long");
      code[symbol++].length = table[i] & 15;
    }
  }
  if (symbol != N) throw std::logic_error("implode code table too short");
  uint16_t next = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    for (size_t s = 0; s < N; ++s)
      if (code[s].length == length) code[s].bits = next++;
    next <<= 1;
  }
  return code;
}

const std::array<ImplodeCode, 256>& LiteralCodes() {
  static const auto codes = BuildCode<256>(kLiteralTable, sizeof kLiteralTable);
  return codes;
}
const std::array<ImplodeCode, 16>& LengthCodes() {
  static const auto codes = BuildCode<16>(kLengthTable, sizeof kLengthTable);
  return codes;
}
const std::array<ImplodeCode, 64>& DistanceCodes() {
  static const auto codes = BuildCode<64>(kDistanceTable, sizeof kDistanceTable);
  return codes;
}

class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}

  // count plain bits of value, least significant first.
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // A code of the fixed tables: most significant bit first, inverted.
  void Code(const ImplodeCode& code) {
    for (int i = code.length - 1; i >= 0; --i) Bit(((code.bits >> i) & 1) ^ 1);
  }
  bool OnByteBoundary() const { return used_ == 0; }
  void Flush() {
    if (used_ > 0) out_ += char(pending_);
    pending_ = 0;
    used_ = 0;
  }

 private:
  void Bit(uint32_t bit) {
    pending_ |= uint8_t(bit << used_);
    if (++used_ == 8) Flush();
  }
  std::string& out_;
  uint8_t pending_ = 0;
  int used_ = 0;
};

int LengthSymbol(uint16_t length) {
  for (int s = 0; s < 16; ++s)
    if (length >= kImplodeLengthBase[s] &&
        length < kImplodeLengthBase[s] + (1u << kImplodeLengthExtra[s]))
      return s;
  throw std::logic_error("copy length out of range");
}

void PutCopy(BitWriter& w, uint16_t length, uint32_t distance, int dictBits) {
  w.Bits(1, 1);
  int symbol = LengthSymbol(length);
  w.Code(LengthCodes()[symbol]);
  w.Bits(length - kImplodeLengthBase[symbol], kImplodeLengthExtra[symbol]);
  if (length == kEndLength) return;
  // A copy of length 2 keeps 2 low distance bits, every other copy dictBits.
  int lowBits = length == 2 ? 2 : dictBits;
  uint32_t d = distance - 1;
  w.Code(DistanceCodes()[d >> lowBits]);
  w.Bits(d & ((1u << lowBits) - 1), lowBits);
}

void PutLiteral(BitWriter& w, uint8_t byte, ImplodeLiterals literals) {
  w.Bits(0, 1);
  if (literals == ImplodeLiterals::Ascii)
    w.Code(LiteralCodes()[byte]);
  else
    w.Bits(byte, 8);
}

// Greedy matching over chains of earlier positions with the same two bytes.
class MatchFinder {
 public:
  MatchFinder(std::string_view data, uint32_t window)
      : data_(data), window_(window), head_(65536, -1), prev_(data.size(), -1) {}

  // The longest copy for position pos: length 0 when none is usable.
  void Find(size_t pos, uint16_t* length, uint32_t* distance) const {
    *length = 0;
    *distance = 0;
    if (pos + 2 > data_.size()) return;
    size_t limit = std::min<size_t>(kMaxCopy, data_.size() - pos);
    int chain = 96;
    for (long candidate = head_[Hash(pos)]; candidate >= 0 && chain-- > 0;
         candidate = prev_[candidate]) {
      uint32_t dist = uint32_t(pos - size_t(candidate));
      if (dist > window_) break;
      size_t n = 0;
      while (n < limit && data_[size_t(candidate) + n] == data_[pos + n]) ++n;
      // Length 2 reaches at most 256 bytes back.
      if (n == 2 && dist > 256) continue;
      if (n >= 2 && n > *length) {
        *length = uint16_t(n);
        *distance = dist;
        if (n == limit) break;
      }
    }
  }

  void Insert(size_t pos) {
    if (pos + 2 > data_.size()) return;
    uint32_t h = Hash(pos);
    prev_[pos] = head_[h];
    head_[h] = long(pos);
  }

 private:
  uint32_t Hash(size_t pos) const {
    return uint8_t(data_[pos]) | uint32_t(uint8_t(data_[pos + 1])) << 8;
  }
  std::string_view data_;
  uint32_t window_;
  std::vector<long> head_;
  std::vector<long> prev_;
};

}  // namespace

const ImplodeCode* ImplodeLiteralCodes() { return LiteralCodes().data(); }
const ImplodeCode* ImplodeLengthCodes() { return LengthCodes().data(); }
const ImplodeCode* ImplodeDistanceCodes() { return DistanceCodes().data(); }

std::string Implode(std::string_view data, ImplodeLiterals literals,
                    uint16_t dictionarySize) {
  int dictBits;
  switch (dictionarySize) {
    case 1024: dictBits = 4; break;
    case 2048: dictBits = 5; break;
    case 4096: dictBits = 6; break;
    default:
      throw std::invalid_argument("implode dictionary must be 1024, 2048 or "
                                  "4096 bytes, not " +
                                  std::to_string(dictionarySize));
  }
  std::string out;
  out.reserve(data.size() + data.size() / 8 + 8);
  out += char(literals);
  out += char(dictBits);
  BitWriter w(out);
  MatchFinder finder(data, dictionarySize);
  size_t pos = 0;
  while (pos < data.size()) {
    uint16_t length;
    uint32_t distance;
    finder.Find(pos, &length, &distance);
    if (length >= 2) {
      PutCopy(w, length, distance, dictBits);
      for (size_t end = pos + length; pos < end; ++pos) finder.Insert(pos);
    } else {
      PutLiteral(w, uint8_t(data[pos]), literals);
      finder.Insert(pos++);
    }
  }
  PutCopy(w, kEndLength, 0, dictBits);
  bool boundary = w.OnByteBoundary();
  w.Flush();
  if (boundary) out += '\0';
  return out;
}

}  // namespace mkmachine
