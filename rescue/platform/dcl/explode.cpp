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
// Decoding works on a bit buffer (64 bits, 32 in the DOS build) whose lowest
// bit is the next bit of the stream, topped up a word at a time, and on
// lookup tables built from the code lengths at compile time: after the
// flag, the next bits index one entry that gives a coded literal, or a
// copy's length with the bits it takes, and then its distance. Long runs
// of plain literals are read straight from the input buffer. The sizes
// that cost data space come from platform/tuning.h.

#include "platform/dcl/explode.h"

#include "platform/tuning.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

// ------------------------------------------------------------ the format

const int kMaxDictionary = 4096;
const int kMaxCopy = 518;
const unsigned kEndLength = 519;

// Length symbols: code length, base length, extra bits.
constexpr uint8_t kLengthCodeBits[16] = {2, 3, 3, 3, 4, 4, 4, 5,
                                         5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint16_t kLengthBase[16] = {3,  2,  4,  5,  6,  7,   8,   9,
                                      10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                      1, 2, 3, 4, 5, 6, 7, 8};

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

// The stream form of a prefix code: each symbol's stored code as its bits
// arrive, the first one lowest. Codes are assigned in canonical order, then
// inverted; the top bit of the stored code is sent first. Every table below
// is built from this one description.
template <int Symbols>
struct StreamCodes {
  uint16_t code[Symbols];
};

template <int Symbols>
constexpr StreamCodes<Symbols> CanonicalCodes(const uint8_t (&codeBits)[Symbols]) {
  StreamCodes<Symbols> codes{};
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
    int sent = 0;
    for (int b = 0; b < bits; ++b) sent |= ((stored >> (bits - 1 - b)) & 1) << b;
    codes.code[s] = static_cast<uint16_t>(sent);
  }
  return codes;
}

constexpr StreamCodes<256> kLiteralCodes = CanonicalCodes(kLiteralCodeBits);
constexpr StreamCodes<16> kLengthCodes = CanonicalCodes(kLengthCodeBits);
constexpr StreamCodes<64> kDistanceCodes = CanonicalCodes(kDistanceCodeBits);

// Sets every entry whose low `bits` index bits are `code`.
template <typename Entry, int Size>
constexpr void Spread(Entry (&table)[Size], int code, int bits, Entry value) {
  for (int i = code; i < Size; i += 1 << bits) table[i] = value;
}

template <typename Entry, int IndexBits>
struct CodeTable {
  Entry entry[1 << IndexBits];
};

// Length symbols, indexed by the 7 bits after the flag. An entry holds
// what the copy's length takes without further arithmetic: the base (bits
// 0-8), where the extra bits start in the token, that is the flag and the
// code (9-12), the mask of the extra bits (13-20) and the bits the length
// takes in all (21-25).
constexpr CodeTable<uint32_t, 7> kLengthTokens = [] {
  CodeTable<uint32_t, 7> t{};
  for (int s = 0; s < 16; ++s) {
    const uint32_t extraAt = 1 + kLengthCodeBits[s];
    const uint32_t mask = (1u << kLengthExtra[s]) - 1;
    Spread(t.entry, kLengthCodes.code[s], kLengthCodeBits[s],
           kLengthBase[s] | extraAt << 9 | mask << 13 | (extraAt + kLengthExtra[s]) << 21);
  }
  return t;
}();
static_assert(kLengthBase[15] < 512, "a base fits its 9 bits");

// Distance entries: symbol << 4 | code length, indexed by the next 8 bits.
constexpr CodeTable<uint16_t, 8> kDistanceTokens = [] {
  CodeTable<uint16_t, 8> t{};
  for (int s = 0; s < 64; ++s)
    Spread(t.entry, kDistanceCodes.code[s], kDistanceCodeBits[s],
           static_cast<uint16_t>(s << 4 | kDistanceCodeBits[s]));
  return t;
}();

// Short copies in one lookup: indexed by the kCopyIndexBits bits after the
// flag, an entry holds a whole copy's length and its distance symbol where
// the length code, its extra bits and the distance code all lie in them
// (most copies of a few bytes from nearby), and 0 where they do not (the
// end code and every length above 63 among them): those take the two
// lookups above. The one lookup saves a dependent load on the chain from
// one token to the next. Entry: bits taken with the flag (0-3), the length
// (4-9), the distance symbol (10-15). 0 index bits: no table (the DOS
// build, for its data segment).
constexpr int kCopyIndexBits = TUNE_EXPLODE_COPY_BITS;
static_assert(kCopyIndexBits == 0 || (kCopyIndexBits >= 8 && kCopyIndexBits <= 14),
              "a copy entry's bits taken fit its four bits");
constexpr int kCopyEntries = kCopyIndexBits > 0 ? 1 << kCopyIndexBits : 1;
// The most bits a token of the table takes: flag, codes and 6 low bits.
const int kCopyTokenBits = 1 + kCopyIndexBits + 6;

// Fills the table from the two lookups above: each index is decoded as
// the bits of a token, with zeros after it.
constexpr void FillCopyTokens(uint16_t* entry) {
  for (unsigned i = 0; i < static_cast<unsigned>(kCopyEntries); ++i) {
    const uint32_t token = i << 1 | 1;
    const uint32_t step = kLengthTokens.entry[i & 0x7F];
    const unsigned lengthBits = step >> 21;
    const unsigned length =
        (step & 0x1FF) + ((token >> ((step >> 9) & 15)) & ((step >> 13) & 0xFF));
    const unsigned e = kDistanceTokens.entry[(token >> lengthBits) & 0xFF];
    const unsigned bits = lengthBits + (e & 15);
    entry[i] = length <= 63 && bits <= static_cast<unsigned>(1 + kCopyIndexBits)
                   ? static_cast<uint16_t>(bits | length << 4 | (e >> 4) << 10)
                   : 0;
  }
}

constexpr CodeTable<uint16_t, kCopyIndexBits> kCopyTokens = [] {
  CodeTable<uint16_t, kCopyIndexBits> t{};
  FillCopyTokens(t.entry);
  return t;
}();

// Coded literals are up to 13 bits long. The first lookup takes the
// kLiteralFirstBits bits after the flag (platform/tuning.h weighs the
// sizes); a longer code (a rare byte) is found in a group of entries
// indexed by the bits after them. Entry: byte << 4 | bits taken (flag and
// code); a first-step entry that takes no bits holds its group's number.
constexpr int kLiteralFirstBits = TUNE_EXPLODE_LITERAL_BITS;
constexpr int kLiteralGroupBits = 13 - kLiteralFirstBits;
static_assert(kLiteralFirstBits >= 8 && kLiteralFirstBits <= 13,
              "the first lookup holds every code of up to 8 bits");

// The first-step prefixes of the codes longer than the first lookup,
// numbered in the order of their first symbol.
struct LiteralGroups {
  int count = 0;
  int16_t of[1 << kLiteralFirstBits] = {};  // -1: no group
};
constexpr LiteralGroups kGroupsOfPrefixes = [] {
  LiteralGroups g{};
  for (int16_t& n : g.of) n = -1;
  for (int s = 0; s < 256; ++s) {
    if (kLiteralCodeBits[s] <= kLiteralFirstBits) continue;
    const int prefix = kLiteralCodes.code[s] & ((1 << kLiteralFirstBits) - 1);
    if (g.of[prefix] < 0) g.of[prefix] = static_cast<int16_t>(g.count++);
  }
  return g;
}();

// A first-step entry that takes no bits sends the decoder to its group:
// a branch, taken only by the rare long codes. (Always making the second
// lookup, without the branch, was measured with the 8-bit first step: 4-7%
// faster on coded random bytes and mixed data, 16-25% slower on coded text
// and on the binary test vectors.)
constexpr int kGroupSlots = kGroupsOfPrefixes.count;

struct LiteralTables {
  CodeTable<uint16_t, kLiteralFirstBits> first;
  uint16_t groups[(kGroupSlots << kLiteralGroupBits) + 1];  // + 1: never empty
};

constexpr LiteralTables kLiteralTables = [] {
  LiteralTables t{};
  for (int s = 0; s < 256; ++s) {
    const int bits = kLiteralCodeBits[s];
    const int code = kLiteralCodes.code[s];
    const uint16_t entry = static_cast<uint16_t>(s << 4 | (1 + bits));
    if (bits <= kLiteralFirstBits) {
      Spread(t.first.entry, code, bits, entry);
      continue;
    }
    const int prefix = code & ((1 << kLiteralFirstBits) - 1);
    const int group = kGroupsOfPrefixes.of[prefix];
    t.first.entry[prefix] = static_cast<uint16_t>(group << 4);
    for (int i = code >> kLiteralFirstBits; i < (1 << kLiteralGroupBits);
         i += 1 << (bits - kLiteralFirstBits))
      t.groups[(group << kLiteralGroupBits) + i] = entry;
  }
  return t;
}();
static_assert(sizeof(LiteralTables) == TUNE_EXPLODE_LITERAL_TABLE_BYTES,
              "platform/tuning.h states what the literal tables cost");
static_assert(sizeof(kLengthTokens) + sizeof(kDistanceTokens) == 1024,
              "platform/tuning.h states what the other tables cost");

// The bits of a distance: code (up to 8) and low bits (up to 6); of the
// longest token: flag 1 + length code 7 + extra 8 + distance 14.
const int kMaxDistanceBits = 14;
const int kMaxTokenBits = 30;

// ------------------------------------------------------------ work area

#if TUNE_EXPLODE_WIDE_BITS
typedef uint64_t BitBuffer;
#else
typedef uint32_t BitBuffer;
#endif
const int kBufferBits = static_cast<int>(sizeof(BitBuffer)) * 8;
// A top-up leaves at least this many bits: enough for any literal and for
// the length of a copy; with 64 bits for a whole copy token (30 bits).
const int kToppedUp = kBufferBits - 8;
// A byte at a time, the bit buffer takes another while its count is below
// this: up to full with 64 bits (they are topped up only below a token's
// bits, so never shifted by their width); the 32-bit buffer, topped up
// before every token, stays below its width.
const int kFillBelow = kBufferBits == 64 ? kBufferBits - 7 : kBufferBits - 8;
const int kWordBytes = static_cast<int>(sizeof(BitBuffer));

const int kInputSize = 2048;
// The input buffer is read again while it holds fewer than this: a token
// tops up from whole words (two with the 32-bit buffer).
const int kInputAhead = 8;
const int kSlack = 16;  // a copy or a literal run may store a few bytes beyond its end

struct Decoder {
  ExplodeReadCallback read;
  ExplodeWriteCallback write;
  BitBuffer bits;       // unread bits, the next one lowest
  int16_t bitCount;     // how many of them came from the input
  uint16_t inPos;       // next unread byte of input[]
  uint16_t inEnd;       // end of the bytes in input[]
  uint16_t outPos;      // next free byte of window[]
  uint16_t outStart;    // first byte of window[] not yet written
  uint8_t inputEnded;   // the read callback answered 0
  uint8_t codedLiterals;
  uint8_t dictionaryBits;
};

// What is left of the work area after the decoder and the input buffer (and
// up to 7 bytes to align the decoder) is the output window: the last
// kMaxDictionary bytes written stay in it as the dictionary.
const int kWindowSize =
    (EXPLODE_WORK_AREA_SIZE - 7 - static_cast<int>(sizeof(Decoder)) -
     kInputSize - kSlack) & ~7;

struct WorkArea {
  Decoder d;
  uint8_t input[kInputSize];
  uint8_t window[kWindowSize + kSlack];
};
static_assert(sizeof(WorkArea) + 7 <= EXPLODE_WORK_AREA_SIZE,
              "the work area holds the decoder");
// Before each token the window has room for the longest copy; a flush keeps
// the dictionary and frees the rest.
const int kFlushAt = kWindowSize - kMaxCopy;
static_assert(kFlushAt > kMaxDictionary + 1024, "the window holds more than the dictionary");
static_assert(kWindowSize < 65536, "one write callback takes the window");

// ------------------------------------------------------------ callbacks

inline BitBuffer LoadWord(const uint8_t* p) {
  BitBuffer v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = sizeof v == 8 ? __builtin_bswap64(v) : __builtin_bswap32(v);
#endif
  return v;
}

// Moves the unread input to the buffer's start and reads behind it, until
// the buffer is kInputAhead bytes ahead or the input has ended; then adds
// input bytes to the bit buffer (see kFillBelow). The bits above bitCount
// are the next input bytes or zero, so a token that runs past the end of
// the input decodes from zero bits and is then caught by a bitCount short
// of what it takes.
void RefillSlow(WorkArea* w) {
  Decoder& d = w->d;
  while (!d.inputEnded && d.inEnd - d.inPos < kInputAhead) {
    const uint16_t kept = static_cast<uint16_t>(d.inEnd - d.inPos);
    if (kept > 0) std::memmove(w->input, w->input + d.inPos, kept);
    d.inPos = 0;
    d.inEnd = kept;
    const uint16_t asked = static_cast<uint16_t>(kInputSize - kept);
    uint16_t size = asked;
    uint16_t got = d.read(w->input + kept, &size);
    if (got > asked) got = asked;
    if (got == 0) d.inputEnded = 1;
    d.inEnd = static_cast<uint16_t>(d.inEnd + got);
  }
  // In locals: a store through the byte pointer could change the decoder.
  BitBuffer bits = d.bits;
  int count = d.bitCount;
  unsigned pos = d.inPos;
  const unsigned end = d.inEnd;
  // The 64-bit buffer takes a word at once where there is one (a short
  // stream is then a few tokens and this fill); the DOS build keeps to the
  // loop, for its code size.
  if (kBufferBits == 64 && count < kBufferBits - 8 &&
      end - pos >= static_cast<unsigned>(kWordBytes)) {
    bits |= LoadWord(w->input + pos) << count;
    pos += (kBufferBits - 1 - count) >> 3;
    count |= kBufferBits - 8;
  }
  while (count < kFillBelow && pos < end) {
    bits |= static_cast<BitBuffer>(w->input[pos++]) << count;
    count += 8;
  }
  d.bits = bits;
  d.bitCount = static_cast<int16_t>(count);
  d.inPos = static_cast<uint16_t>(pos);
}

// For a token that needs more bits than the bit buffer holds: adds the
// bytes still in the input buffer (they may hold it all), or else reads
// more; false when the input has ended and all of it is in the bit buffer.
// Input is read only for a token that needs it, so a stream whose end code
// has come in is not asked for more.
bool MoreInput(WorkArea* w) {
  Decoder& d = w->d;
  if (d.inPos < d.inEnd && d.bitCount < kFillBelow) {
    BitBuffer bits = d.bits;
    int count = d.bitCount;
    unsigned pos = d.inPos;
    do {
      bits |= static_cast<BitBuffer>(w->input[pos++]) << count;
      count += 8;
    } while (pos < d.inEnd && count < kFillBelow);
    d.bits = bits;
    d.bitCount = static_cast<int16_t>(count);
    d.inPos = static_cast<uint16_t>(pos);
    return true;
  }
  if (d.inputEnded) return false;
  RefillSlow(w);
  return true;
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
  d.bitCount = static_cast<int16_t>(d.bitCount - 16);
  return EXPLODE_OK;
}

// Copies length bytes from distance bytes back; may write up to 7 bytes
// beyond them (into the window's slack). Steps of 8 bytes: most copies are
// short, and a wider load from bytes stored a moment ago waits longer for
// them (16-byte steps cost a tenth on tables of records). A copy that
// overlaps itself (distance below 8) repeats the last distance bytes: they
// are gathered into one 8-byte
// pattern, stored again and again a whole number of periods further on,
// so that no step reads what an earlier step has just written.
inline void CopyMatch(uint8_t* out, unsigned distance, unsigned length) {
  const uint8_t* from = out - distance;
  uint8_t* const end = out + length;
  if (distance < 8) {
    static const uint8_t kAdvance[8] = {0, 8, 8, 6, 8, 5, 6, 7};
    // Shifts by whole periods keep the bytes in step, so they may overlap.
    uint64_t pattern = 0;
    for (unsigned i = 0; i < distance; ++i) pattern |= static_cast<uint64_t>(from[i]) << (8 * i);
    for (unsigned shift = distance; shift < 8; shift += distance) pattern |= pattern << (8 * shift);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pattern = __builtin_bswap64(pattern);
#endif
    const unsigned advance = kAdvance[distance];
    do {
      std::memcpy(out, &pattern, 8);
      out += advance;
    } while (out < end);
    return;
  }
  do {
    std::memcpy(out, from, 8);
    out += 8;
    from += 8;
  } while (out < end);
}

// Long runs of plain literals (binary mode: bytes that do not repeat) are
// read straight from the input at the stream's bit position, in batches
// of the kBatch tokens that one load covers: no bit buffer to keep topped
// up, and the loads of one step do not wait for the step before. A run is
// entered after a literal that the next kRunAhead tokens follow as
// literals, a test of the buffered bits alone; shorter runs (text,
// tables) go one literal at a time, which keeps the chain from one token
// to the next short.
const int kBatch = kBufferBits == 64 ? 6 : 2;
const int kRunBatches = 2;  // batches per step
const int kRunAhead = kBufferBits == 64 ? 5 : 2;
// The flags of n plain literals in a row, 9 bits apart.
constexpr BitBuffer LiteralFlags(int n) {
  BitBuffer flags = 0;
  for (int i = 0; i < n; ++i) flags |= static_cast<BitBuffer>(1) << (9 * i);
  return flags;
}
constexpr BitBuffer kBatchFlags = LiteralFlags(kBatch);
constexpr BitBuffer kRunAheadFlags = LiteralFlags(kRunAhead);

// Stores plain literals while the next steps are all literals. Stops before
// a step that holds a copy, at the window's flush point, and where a load
// would pass the input's end; answers the new output position and leaves
// in *position the bit of the first token not taken, which lies inside the
// input (a step takes fewer bits than a load brings).
inline uint8_t* TakeLiteralRun(const uint8_t* input, const uint8_t* inEnd, uint32_t* position,
                               uint8_t* out, const uint8_t* flushAt) {
  const int32_t lastLoad = static_cast<int32_t>(inEnd - input) - kWordBytes;
  uint32_t p = *position;
  for (;;) {
    BitBuffer peek[kRunBatches];
    BitBuffer copies = 0;
    bool inside = out < flushAt;
#pragma GCC unroll 2
    for (int b = 0; b < kRunBatches; ++b) {
      const uint32_t at = p + 9 * kBatch * b;
      inside = inside && static_cast<int32_t>(at >> 3) <= lastLoad;
      peek[b] = inside ? LoadWord(input + (at >> 3)) >> (at & 7) : kBatchFlags;
      copies |= peek[b] & kBatchFlags;
    }
    if (copies != 0) break;
#pragma GCC unroll 2
    for (int b = 0; b < kRunBatches; ++b)
#pragma GCC unroll 6
      for (int i = 0; i < kBatch; ++i)
        out[kBatch * b + i] = static_cast<uint8_t>(peek[b] >> (1 + 9 * i));
    out += kBatch * kRunBatches;
    p += 9 * kBatch * kRunBatches;
  }
  *position = p;
  return out;
}

// The entry of the coded literal that the bits after the flag start:
// byte << 4 | bits taken (flag and code).
inline unsigned CodedLiteral(BitBuffer bits) {
  unsigned e = kLiteralTables.first.entry[(bits >> 1) & ((1u << kLiteralFirstBits) - 1)];
  if (kLiteralGroupBits > 0 && (e & 15) == 0) {
    const unsigned rest =
        static_cast<unsigned>(bits >> (1 + kLiteralFirstBits)) & ((1u << kLiteralGroupBits) - 1);
    e = kLiteralTables.groups[(e >> 4 << kLiteralGroupBits) + rest];
  }
  return e;
}

// Decodes tokens up to the end code, for one literal mode. The hot state
// lives in locals while tokens are decoded and goes back into the decoder
// around each callback.
template <bool kCoded>
uint16_t DecodeTokens(WorkArea* w) {
  // The 64-bit buffer is topped up below a whole token's bits; the 32-bit
  // one, which holds a token or two, before every token (the test would
  // cost more than it saves there).
  const int kTopUpBelow = kMaxTokenBits;
  const bool kTopUpEveryToken = kBufferBits < 64;
  Decoder& d = w->d;
  const unsigned dictionaryBits = d.dictionaryBits;
  const unsigned dictionaryMask = (1u << dictionaryBits) - 1;
  uint8_t* const window = w->window;
  uint8_t* const flushAt = window + kFlushAt;

  BitBuffer bits = d.bits;
  int bitCount = d.bitCount;
  const uint8_t* in = w->input + d.inPos;
  const uint8_t* inEnd = w->input + d.inEnd;
  uint8_t* out = window + d.outPos;

  auto store = [&] {
    d.bits = bits;
    d.bitCount = static_cast<int16_t>(bitCount);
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
  // A word of input at once, where the input buffer holds one: the bits
  // above the new count are the next bytes in their right places, so the
  // next top-up ORs them again unchanged.
  auto topUp = [&] {
    bits |= LoadWord(in) << bitCount;
    in += (kBufferBits - 1 - bitCount) >> 3;
    bitCount |= kToppedUp;
  };

  // A token whose bits are not all at hand is decoded again from its start
  // once there are more (MoreInput); false: there are no more.
  auto needMore = [&] {
    store();
    const bool more = MoreInput(w);
    load();
    return more;
  };

  for (;;) {
    if ((kTopUpEveryToken || bitCount < kTopUpBelow) && inEnd - in >= kInputAhead) topUp();
    if (out >= flushAt) {
      store();
      Flush(w);
      load();
    }

    if ((bits & 1) == 0) {
      unsigned value;
      int used;
      if (kCoded) {
        const unsigned e = CodedLiteral(bits);
        value = e >> 4;
        used = e & 15;
      } else {
        value = static_cast<unsigned>(bits >> 1) & 0xFF;
        used = 9;
      }
      if (bitCount < used) {
        if (needMore()) continue;
        break;  // truncated
      }
      *out++ = static_cast<uint8_t>(value);
      bits >>= used;
      bitCount -= used;
      // Unless some of the buffered bits came from before the input was
      // last moved to the buffer's start, a long run goes on from the input.
      if (!kCoded && (bits & kRunAheadFlags) == 0 && bitCount >= 9 * kRunAhead &&
          (in - w->input) * 8 >= bitCount) {
        const uint8_t* const input = w->input;
        uint32_t position = static_cast<uint32_t>((in - input) * 8 - bitCount);
        uint8_t* const runEnd = TakeLiteralRun(input, inEnd, &position, out, flushAt);
        if (runEnd != out) {
          out = runEnd;
          in = input + (position >> 3);
          bits = *in++ >> (position & 7);
          bitCount = 8 - static_cast<int>(position & 7);
        }
      }
      continue;
    }

    // A copy, or the end code. A short copy from nearby takes one lookup
    // for its length and distance symbol, when the bit buffer holds the
    // longest such token; any other takes a length and a distance lookup.
    unsigned length;
    unsigned distance;
    int distanceBits;
    const unsigned c = kCopyIndexBits > 0 && bitCount >= kCopyTokenBits
                           ? kCopyTokens.entry[(bits >> 1) & (kCopyEntries - 1)]
                           : 0;
    if (c != 0) {
      length = (c >> 4) & 63;
      const int codeBits = c & 15;
      const bool short2 = length == 2;
      const int lowBits = short2 ? 2 : static_cast<int>(dictionaryBits);
      const unsigned lowMask = short2 ? 3 : dictionaryMask;
      distance = ((c >> 10) << lowBits | (static_cast<unsigned>(bits >> codeBits) & lowMask)) + 1;
      distanceBits = codeBits + lowBits;
    } else {
      // The 64-bit buffer holds a whole token (or all the input there is)
      // before any of it is taken; the 32-bit one is topped up for the
      // distance after the length.
      const uint32_t step = kLengthTokens.entry[(bits >> 1) & 0x7F];
      const int lengthBits = step >> 21;
      length = (step & 0x1FF) +
               (static_cast<unsigned>(bits >> ((step >> 9) & 15)) & ((step >> 13) & 0xFF));
      if (bitCount < (kBufferBits - 8 >= kMaxTokenBits ? kMaxTokenBits : lengthBits)) {
        // Rare: near the end of the buffered input. What this token takes,
        // with the 64-bit buffer: the length and, but for the end code, the
        // distance. A count found from bits beyond bitCount (zeros) is too
        // large or right, never too small, as the codes are prefix codes.
        int takes = lengthBits;
        if (kBufferBits - 8 >= kMaxTokenBits && bitCount >= lengthBits && length != kEndLength)
          takes += (kDistanceTokens.entry[(bits >> lengthBits) & 0xFF] & 15) +
                   (length == 2 ? 2 : static_cast<int>(dictionaryBits));
        if (bitCount < takes) {
          if (needMore()) continue;
          break;  // truncated
        }
      }
      if (length == kEndLength) {
        bits >>= lengthBits;
        bitCount -= lengthBits;
        store();
        WritePending(w);
        return EXPLODE_OK;
      }
      bits >>= lengthBits;
      bitCount -= lengthBits;
      const bool narrow = kBufferBits - 8 < kMaxTokenBits;
      if (narrow && bitCount < kMaxDistanceBits && inEnd - in >= kWordBytes) topUp();
      const bool short2 = length == 2;
      const int lowBits = short2 ? 2 : static_cast<int>(dictionaryBits);
      const unsigned lowMask = short2 ? 3 : dictionaryMask;
      for (;;) {
        const unsigned e = kDistanceTokens.entry[bits & 0xFF];
        const int codeBits = e & 15;
        distance = ((e >> 4) << lowBits | (static_cast<unsigned>(bits >> codeBits) & lowMask)) + 1;
        distanceBits = codeBits + lowBits;
        // The 32-bit buffer, near the end of the buffered input, takes more
        // for the distance alone: the length is already taken.
        if (bitCount >= distanceBits || !narrow || !needMore()) break;
      }
      // Truncated: all the input is in. (The 64-bit buffer has made sure of
      // the whole token above.)
      if (narrow && bitCount < distanceBits) break;
    }
    if (distance > static_cast<unsigned>(out - window)) {
      store();
      WritePending(w);
      return EXPLODE_BAD_DISTANCE;
    }
    bits >>= distanceBits;
    bitCount -= distanceBits;
    CopyMatch(out, distance, length);
    out += length;
  }

  // The input ended inside a token.
  store();
  WritePending(w);
  return EXPLODE_TRUNCATED;
}

}  // namespace

uint16_t explode(ExplodeReadCallback read, ExplodeWriteCallback write,
                 uint8_t* workArea) {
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
  return d.codedLiterals ? DecodeTokens<true>(w) : DecodeTokens<false>(w);
}
