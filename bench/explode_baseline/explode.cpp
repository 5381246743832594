// The explode decoder as it stood before the table rework (commit 7a4c630),
// kept unchanged as bench_explode's baseline and built under the name
// explode_baseline. Not part of the product.
//
// Expansion of the implode format.
//
// The stream, as the bits arrive (each byte is used from its lowest bit up):
//
//   byte 0   literal mode: 0 = literals are plain 8-bit values,
//            1 = literals are coded with the fixed literal code below
//   byte 1   dictionary size: 4, 5 or 6 = log2(size) - 6 (1024, 2048, 4096)
//   then tokens until the end code:
//     0, literal       one byte: 8 bits (low bit first) or a literal code
//     1, length, distance
//                      copy `length` bytes from `distance` bytes back
//
// Length: a length code (a symbol 0-15), then the symbol's extra bits as a
// number (low bit first) added to the symbol's base length. The length 519
// (symbol 15 with all eight extra bits set) is the end code; no distance
// follows it. Lengths 2-518 are copies.
//
// Distance: a distance code gives the high six bits of distance - 1; then
// come the low bits as a number: two of them for a copy of length 2, else as
// many as the dictionary size says (4, 5 or 6). A copy of length 2 thus
// reaches at most 256 bytes back, any other at most the dictionary size.
//
// The three codes are fixed prefix codes. Each is given by the code length
// of every symbol; the codes themselves are canonical (shorter codes first,
// within one length in symbol order, counting up from all zeros) and then
// stored with every bit inverted, the first bit sent being the code's top
// bit. All three are complete, so every bit pattern decodes to a symbol.
//
// Decoding works on a 64-bit bit buffer whose lowest bit is the next bit of
// the stream, and on lookup tables built from the code lengths at compile
// time: the next N bits (N = the longest code) index an entry that holds the
// symbol and its code length.

#include "platform/dcl/explode.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

// ------------------------------------------------------------ the format

const int kMaxDictionary = 4096;
const int kMaxCopy = 518;
const unsigned kEndLength = 519;

// Length symbols: code length, base length, extra bits.
constexpr uint8_t kLengthCodeBits[16] = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint16_t kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// Distance symbols (the high six bits of distance - 1): code lengths.
constexpr uint8_t kDistanceCodeBits[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6,  //  0-15
    6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 16-31
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 32-47
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // 48-63
};

// Literal bytes in the coded literal mode: code lengths by byte value. Text
// characters get the short codes (blank 4 bits, "e" 5 bits).
constexpr uint8_t kLiteralCodeBits[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // A0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // B0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // C0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // D0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // E0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // F0
};

// ------------------------------------------------------- lookup tables

// Entry: symbol << 4 | code length. Indexed by the next `IndexBits` bits of
// the stream (first bit lowest).
template <int IndexBits>
struct CodeTable {
  uint16_t entry[1 << IndexBits];
};

template <int IndexBits, int Symbols>
constexpr CodeTable<IndexBits> BuildTable(const uint8_t (&codeBits)[Symbols]) {
  CodeTable<IndexBits> table{};
  int lengthCount[16] = {};
  for (int s = 0; s < Symbols; ++s) ++lengthCount[codeBits[s]];
  // The first canonical code of each length.
  int nextCode[16] = {};
  int code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + lengthCount[bits - 1]) << 1;
    nextCode[bits] = code;
  }
  for (int s = 0; s < Symbols; ++s) {
    const int bits = codeBits[s];
    const int stored = ~nextCode[bits]++ & ((1 << bits) - 1);
    // The top bit of the stored code comes first, so it lands lowest.
    int index = 0;
    for (int b = 0; b < bits; ++b) index |= ((stored >> (bits - 1 - b)) & 1) << b;
    for (int i = index; i < (1 << IndexBits); i += 1 << bits) {
      table.entry[i] = static_cast<uint16_t>(s << 4 | bits);
    }
  }
  return table;
}

constexpr CodeTable<7> kLengthTable = BuildTable<7>(kLengthCodeBits);
constexpr CodeTable<8> kDistanceTable = BuildTable<8>(kDistanceCodeBits);

// Coded literals are up to 13 bits long. One lookup of the next 13 bits
// takes a table of 16 KiB; a build short of data space (the DOS program's
// 64 KiB data segment) sets EXPLODE_LITERAL_INDEX_BITS lower, down to 8
// (1.2 KiB): the first lookup then finds the codes that short, and for a
// longer one (a rare byte) a group of entries indexed by the bits after
// them. A first-step entry with code length 0 holds the group's number.
#ifndef EXPLODE_LITERAL_INDEX_BITS
#define EXPLODE_LITERAL_INDEX_BITS 13
#endif
constexpr int kLiteralFirstBits = EXPLODE_LITERAL_INDEX_BITS;
constexpr int kLiteralGroupBits = 13 - kLiteralFirstBits;
static_assert(kLiteralFirstBits >= 8 && kLiteralFirstBits <= 13,
              "the first lookup holds every code of up to 8 bits");

// The stored code of a symbol with the first stream bit lowest, as BuildTable
// indexes it; codes are assigned in canonical order, then inverted.
template <int Symbols>
constexpr void StreamCodes(const uint8_t (&codeBits)[Symbols], int (&out)[Symbols]) {
  int lengthCount[16] = {};
  for (int s = 0; s < Symbols; ++s) ++lengthCount[codeBits[s]];
  int nextCode[16] = {};
  int code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + lengthCount[bits - 1]) << 1;
    nextCode[bits] = code;
  }
  for (int s = 0; s < Symbols; ++s) {
    const int bits = codeBits[s];
    const int stored = ~nextCode[bits]++ & ((1 << bits) - 1);
    int index = 0;
    for (int b = 0; b < bits; ++b) index |= ((stored >> (bits - 1 - b)) & 1) << b;
    out[s] = index;
  }
}

// The first-step prefixes that start a longer code: one group each.
constexpr int CountLiteralGroups() {
  int codes[256] = {};
  StreamCodes(kLiteralCodeBits, codes);
  bool isLong[1 << kLiteralFirstBits] = {};
  for (int s = 0; s < 256; ++s)
    if (kLiteralCodeBits[s] > kLiteralFirstBits)
      isLong[codes[s] & ((1 << kLiteralFirstBits) - 1)] = true;
  int n = 0;
  for (bool b : isLong) n += b ? 1 : 0;
  return n;
}
constexpr int kLiteralGroups = CountLiteralGroups();

struct LiteralTables {
  uint16_t first[1 << kLiteralFirstBits];
  uint16_t groups[(kLiteralGroups << kLiteralGroupBits) + 1];  // + 1: never empty
};

constexpr LiteralTables kLiteralTables = [] {
  LiteralTables t{};
  int codes[256] = {};
  StreamCodes(kLiteralCodeBits, codes);
  int groupOf[1 << kLiteralFirstBits] = {};
  bool grouped[1 << kLiteralFirstBits] = {};
  int groups = 0;
  for (int s = 0; s < 256; ++s) {
    const int bits = kLiteralCodeBits[s];
    if (bits <= kLiteralFirstBits) {
      for (int i = codes[s]; i < (1 << kLiteralFirstBits); i += 1 << bits)
        t.first[i] = static_cast<uint16_t>(s << 4 | bits);
      continue;
    }
    const int prefix = codes[s] & ((1 << kLiteralFirstBits) - 1);
    if (!grouped[prefix]) {
      grouped[prefix] = true;
      groupOf[prefix] = groups++;
      t.first[prefix] = static_cast<uint16_t>(groupOf[prefix] << 4);
    }
    const int rest = codes[s] >> kLiteralFirstBits;
    const int restBits = bits - kLiteralFirstBits;
    for (int i = rest; i < (1 << kLiteralGroupBits); i += 1 << restBits)
      t.groups[(groupOf[prefix] << kLiteralGroupBits) + i] = static_cast<uint16_t>(s << 4 | bits);
  }
  return t;
}();

// Length symbol entries widened: base | extra bits << 16 | bits used << 24,
// where the bits used are the flag, the code and the extra bits.
constexpr struct LengthTable {
  uint32_t entry[128];
} kLengthSteps = [] {
  LengthTable t{};
  for (int i = 0; i < 128; ++i) {
    const int symbol = kLengthTable.entry[i] >> 4;
    const int codeBits = kLengthTable.entry[i] & 15;
    t.entry[i] = kLengthBase[symbol] | static_cast<uint32_t>(kLengthExtra[symbol]) << 16 |
                 static_cast<uint32_t>(1 + codeBits + kLengthExtra[symbol]) << 24;
  }
  return t;
}();

// The longest token: flag 1 + length code 7 + extra 8 + distance code 8 +
// low distance bits 6.
const int kMaxTokenBits = 30;

// ------------------------------------------------------------ work area

const int kInputSize = 2048;
const int kSlack = 8;  // a copy moves 8 bytes at a time and may run over

struct Decoder {
  ExplodeReadCallback read;
  ExplodeWriteCallback write;
  uint64_t bits;       // unread bits, the next one lowest
  int32_t bitCount;    // how many of them came from the input
  uint16_t inPos;      // next unread byte of input[]
  uint16_t inEnd;      // end of the bytes in input[]
  uint16_t outPos;     // next free byte of window[]
  uint16_t outStart;   // first byte of window[] not yet written
  uint8_t inputEnded;  // the read callback answered 0
  uint8_t codedLiterals;
  uint8_t dictionaryBits;
};

// What is left of the work area after the decoder and the input buffer (and
// up to 7 bytes to align the decoder) is the output window: the last
// kMaxDictionary bytes written stay in it as the dictionary.
const int kWindowSize =
    (EXPLODE_WORK_AREA_SIZE - 7 - static_cast<int>(sizeof(Decoder)) - kInputSize - kSlack) & ~7;

struct WorkArea {
  Decoder d;
  uint8_t input[kInputSize];
  uint8_t window[kWindowSize + kSlack];
};
static_assert(sizeof(WorkArea) + 7 <= EXPLODE_WORK_AREA_SIZE, "the work area holds the decoder");
// Before each token the window has room for the longest copy; a flush keeps
// the dictionary and frees the rest.
const int kFlushAt = kWindowSize - kMaxCopy;
static_assert(kFlushAt > kMaxDictionary + 1024, "the window holds more than the dictionary");
static_assert(kWindowSize < 65536, "one write callback takes the window");

// ------------------------------------------------------------ callbacks

// Adds input bytes to the bit buffer until it holds more than 56 bits or the
// input has ended. The bits above bitCount are zero when the input buffer is
// empty, so a token that runs past the end decodes from zero bits and is
// then caught by a negative bitCount.
void RefillSlow(WorkArea* w) {
  Decoder& d = w->d;
  while (d.bitCount <= 56) {
    if (d.inPos == d.inEnd) {
      if (d.inputEnded) return;
      uint16_t size = kInputSize;
      uint16_t got = d.read(w->input, &size);
      if (got > kInputSize) got = kInputSize;
      if (got == 0) {
        d.inputEnded = 1;
        return;
      }
      d.inPos = 0;
      d.inEnd = got;
    }
    d.bits |= static_cast<uint64_t>(w->input[d.inPos++]) << d.bitCount;
    d.bitCount += 8;
  }
}

// Writes what the window holds beyond the last write.
void WritePending(WorkArea* w) {
  Decoder& d = w->d;
  uint16_t size = static_cast<uint16_t>(d.outPos - d.outStart);
  if (size > 0) d.write(w->window + d.outStart, &size);
  d.outStart = d.outPos;
}

// Writes the pending output and moves the dictionary to the window's start.
void Flush(WorkArea* w) {
  Decoder& d = w->d;
  WritePending(w);
  std::memmove(w->window, w->window + d.outPos - kMaxDictionary, kMaxDictionary);
  d.outPos = kMaxDictionary;
  d.outStart = kMaxDictionary;
}

inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// ------------------------------------------------------------ decoding

uint16_t ReadHeader(WorkArea* w) {
  Decoder& d = w->d;
  RefillSlow(w);
  if (d.bitCount >= 8 && (d.bits & 0xFF) > 1) return EXPLODE_BAD_HEADER;
  if (d.bitCount < 16) return EXPLODE_TRUNCATED;
  const unsigned mode = d.bits & 0xFF;
  const unsigned dictionary = (d.bits >> 8) & 0xFF;
  if (dictionary < 4 || dictionary > 6) return EXPLODE_BAD_HEADER;
  d.codedLiterals = static_cast<uint8_t>(mode);
  d.dictionaryBits = static_cast<uint8_t>(dictionary);
  d.bits >>= 16;
  d.bitCount -= 16;
  return EXPLODE_OK;
}

// Decodes tokens up to the end code. The hot state lives in locals while
// tokens are decoded and goes back into the decoder around each callback.
uint16_t DecodeTokens(WorkArea* w) {
  Decoder& d = w->d;
  const bool coded = d.codedLiterals != 0;
  const unsigned dictionaryBits = d.dictionaryBits;
  uint8_t* const window = w->window;
  uint8_t* const flushAt = window + kFlushAt;

  uint64_t bits = d.bits;
  int32_t bitCount = d.bitCount;
  const uint8_t* in = w->input + d.inPos;
  const uint8_t* inEnd = w->input + d.inEnd;
  uint8_t* out = window + d.outPos;

  auto store = [&] {
    d.bits = bits;
    d.bitCount = bitCount;
    d.inPos = static_cast<uint16_t>(in - w->input);
    d.outPos = static_cast<uint16_t>(out - window);
  };
  auto load = [&] {
    bits = d.bits;
    bitCount = d.bitCount;
    in = w->input + d.inPos;
    inEnd = w->input + d.inEnd;
    out = window + d.outPos;
  };

  for (;;) {
    if (bitCount < kMaxTokenBits) {
      if (inEnd - in >= 8) {
        // Eight bytes at once; the bits above the new count are the next
        // bytes in their right places, so the next load ORs them again
        // unchanged.
        bits |= LoadLittle64(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
      } else {
        store();
        RefillSlow(w);
        load();
      }
    }
    if (out >= flushAt) {
      store();
      Flush(w);
      load();
    }

    if ((bits & 1) == 0) {
      // A literal.
      unsigned value;
      int used;
      if (coded) {
        unsigned e = kLiteralTables.first[(bits >> 1) & ((1u << kLiteralFirstBits) - 1)];
        if ((e & 15) == 0)
          e = kLiteralTables
                  .groups[(e >> 4 << kLiteralGroupBits) +
                          ((bits >> (1 + kLiteralFirstBits)) & ((1u << kLiteralGroupBits) - 1))];
        value = e >> 4;
        used = 1 + (e & 15);
      } else {
        value = (bits >> 1) & 0xFF;
        used = 9;
      }
      if (bitCount < used) break;  // truncated
      bits >>= used;
      bitCount -= used;
      *out++ = static_cast<uint8_t>(value);
      continue;
    }

    // A copy, or the end code.
    const uint32_t step = kLengthSteps.entry[(bits >> 1) & 0x7F];
    const int lengthBits = step >> 24;
    const unsigned extra = (step >> 16) & 0xFF;
    const unsigned length =
        (step & 0xFFFF) + ((bits >> (lengthBits - extra)) & ((1u << extra) - 1));
    if (length == kEndLength) {
      if (bitCount < lengthBits) break;  // truncated
      bits >>= lengthBits;
      bitCount -= lengthBits;
      store();
      WritePending(w);
      return EXPLODE_OK;
    }
    uint64_t rest = bits >> lengthBits;
    const unsigned e = kDistanceTable.entry[rest & 0xFF];
    const unsigned codeBits = e & 15;
    rest >>= codeBits;
    const unsigned lowBits = length == 2 ? 2 : dictionaryBits;
    const unsigned distance = ((e >> 4) << lowBits | (rest & ((1u << lowBits) - 1))) + 1;
    const int used = lengthBits + codeBits + lowBits;
    if (bitCount < used) break;  // truncated
    if (distance > static_cast<unsigned>(out - window)) {
      store();
      WritePending(w);
      return EXPLODE_BAD_DISTANCE;
    }
    bits = rest >> lowBits;
    bitCount -= used;

    const uint8_t* from = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 8) {
      // Non-overlapping 8-byte steps; the last may run into the slack.
      do {
        std::memcpy(out, from, 8);
        out += 8;
        from += 8;
      } while (out < end);
    } else {
      do {
        *out++ = *from++;
      } while (out < end);
    }
    out = end;
  }

  // The input ended inside a token.
  store();
  WritePending(w);
  return EXPLODE_TRUNCATED;
}

}  // namespace

uint16_t explode(ExplodeReadCallback read, ExplodeWriteCallback write, uint8_t* workArea) {
  if (read == nullptr || write == nullptr || workArea == nullptr) {
    return EXPLODE_BAD_ARGUMENTS;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(workArea);
  const uintptr_t aligned = (address + 7) & ~static_cast<uintptr_t>(7);
  WorkArea* w = new (reinterpret_cast<void*>(aligned)) WorkArea;
  Decoder& d = w->d;
  d.read = read;
  d.write = write;
  d.bits = 0;
  d.bitCount = 0;
  d.inPos = 0;
  d.inEnd = 0;
  d.outPos = 0;
  d.outStart = 0;
  d.inputEnded = 0;
  d.codedLiterals = 0;
  d.dictionaryBits = 0;

  const uint16_t header = ReadHeader(w);
  if (header != EXPLODE_OK) return header;
  return DecodeTokens(w);
}
