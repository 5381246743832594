// Throughput of the explode decoder against its earlier form and against
// independent decoders, on the same in-memory streams in one run.
//
// Decoders, each over every stream:
//   baseline   the decoder as it was before the table rework
//              (bench/explode_baseline/, built under the name explode_baseline)
//   new        the decoder of rescue/platform/dcl with the host's tuning
//   dos form   the same source with the DOS build's tuning (32-bit bit
//              buffer, small literal table), built for the host
//   blast      optional: an independent decoder built outside the tree as a
//              shared library with the C function blast() of its published
//              interface (--blast LIBRARY)
//   node       optional: figures of the npm package node-pkware measured by
//              bench/explode-vs-node.sh on the same streams (--node FILE)
//
// Each figure is MB/s of output (10^6 bytes per second of the thread's CPU
// time), the median of ROUNDS rounds (default 11); in every round each
// decoder decodes the stream for at least 10 ms (the clock read around
// batches of at least 1 ms), in an order that rotates from round to round. Every decoder's output
// is compared with the original before it is timed. The streams: the project's test vectors, 1 MB
// of mixed data (text, random bytes, runs, tables) in the three dictionary sizes and both literal
// modes, 200 KB of text, 64 KB of random bytes, 200 KB of tables of 16-byte records and 1 MB of
// long overlapping copies, made by the
// project's implode encoder.
//
//   bench_explode [--rounds N] [--blast LIBRARY] [--node FILE] [--only TEXT]
//   bench_explode --write-streams DIR   writes DIR/<name>.imploded and .raw
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mkmachine/implode.h"
#include "platform/dcl/explode.h"
#include "timing.h"

// The two other builds of the decoder, linked in under their own names.
uint16_t explode_baseline(ExplodeReadCallback read, ExplodeWriteCallback write, uint8_t* workArea);
uint16_t explode_dos_form(ExplodeReadCallback read, ExplodeWriteCallback write, uint8_t* workArea);

namespace {

using mkmachine::ImplodeLiterals;

// ------------------------------------------------------------ the streams

uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

void AppendText(std::string* s, size_t size, uint32_t* state) {
  static const char* const kWords[] = {
      "the",     "of",        "and",  "a",       "to",      "in",      "is",
      "file",    "system",    "that", "for",     "it",      "as",      "was",
      "with",    "be",        "by",   "on",      "not",     "this",    "are",
      "windows", "setup",     "copy", "driver",  "device",  "restore", "registry",
      "which",   "directory", "when", "program", "version", "number",  "there"};
  const size_t end = s->size() + size;
  int column = 0;
  while (s->size() < end) {
    const char* word = kWords[NextRandom(state) % 35];
    *s += word;
    column += static_cast<int>(std::strlen(word)) + 1;
    if (column > 64) {
      *s += ".\r\n";
      column = 0;
    } else {
      *s += ' ';
    }
  }
  s->resize(end);
}

void AppendRandom(std::string* s, size_t size, uint32_t* state) {
  for (size_t i = 0; i < size; ++i) s->push_back(static_cast<char>(NextRandom(state)));
}

// Runs of one byte and short repeated patterns: copies that overlap
// themselves.
void AppendRuns(std::string* s, size_t size, uint32_t* state) {
  const size_t end = s->size() + size;
  while (s->size() < end) {
    const unsigned period = 1 + NextRandom(state) % 7;
    const unsigned count = 20 + NextRandom(state) % 600;
    std::string pattern;
    AppendRandom(&pattern, period, state);
    for (unsigned i = 0; i < count; ++i) s->push_back(pattern[i % period]);
  }
  s->resize(end);
}

// 16-byte records of counters and flags, little-endian.
void AppendTable(std::string* s, size_t size, uint32_t* state) {
  const size_t end = s->size() + size;
  uint32_t id = NextRandom(state) % 1000;
  while (s->size() < end) {
    const uint32_t fields[4] = {id++, 0x00010000u | (NextRandom(state) % 8), (id * 509u) & 0xFFFFu,
                                id % 3 == 0 ? 0xFFFFFFFFu : 0u};
    for (uint32_t f : fields)
      for (int b = 0; b < 4; ++b) s->push_back(static_cast<char>(f >> (8 * b)));
  }
  s->resize(end);
}

std::string Mixed(size_t size) {
  std::string s;
  uint32_t state = 29;
  int part = 0;
  while (s.size() < size) {
    const size_t n = std::min<size_t>(size - s.size(), 2048 + NextRandom(&state) % 8192);
    switch (part++ % 4) {
      case 0:
        AppendText(&s, n, &state);
        break;
      case 1:
        AppendRandom(&s, n, &state);
        break;
      case 2:
        AppendRuns(&s, n, &state);
        break;
      default:
        AppendTable(&s, n, &state);
        break;
    }
  }
  return s;
}

struct Stream {
  std::string name;
  std::string raw;
  std::string imploded;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Stream> MakeStreams() {
  std::vector<Stream> all;
  auto add = [&](const std::string& name, const std::string& raw, ImplodeLiterals literals,
                 uint16_t dictionary) {
    all.push_back(Stream{name + (literals == ImplodeLiterals::Ascii ? "-ascii-" : "-binary-") +
                             std::to_string(dictionary),
                         raw, mkmachine::Implode(raw, literals, dictionary)});
  };
  const std::string mixed = Mixed(1000000);
  for (ImplodeLiterals literals : {ImplodeLiterals::Binary, ImplodeLiterals::Ascii})
    for (uint16_t dictionary : {1024, 2048, 4096}) add("mixed-1m", mixed, literals, dictionary);
  std::string text;
  uint32_t state = 7;
  AppendText(&text, 200000, &state);
  add("text-200k", text, ImplodeLiterals::Binary, 4096);
  add("text-200k", text, ImplodeLiterals::Ascii, 4096);
  std::string random;
  AppendRandom(&random, 65536, &state);
  add("random-64k", random, ImplodeLiterals::Binary, 4096);
  add("random-64k", random, ImplodeLiterals::Ascii, 4096);
  std::string table;
  AppendTable(&table, 200000, &state);
  add("table-200k", table, ImplodeLiterals::Binary, 4096);
  std::string runs;
  AppendRuns(&runs, 1000000, &state);
  add("runs-1m", runs, ImplodeLiterals::Binary, 4096);

  // The independent vectors of the tests.
  const std::filesystem::path vectors =
      std::filesystem::path(BENCH_SOURCE_DIR) / "tests" / "data" / "implode";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(vectors))
    if (entry.path().extension() == ".imploded") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::filesystem::path raw = file;
    raw.replace_extension(".in");
    all.push_back(Stream{"vector-" + file.stem().string(), ReadFile(raw), ReadFile(file)});
  }
  return all;
}

// ------------------------------------------------------------ the decoders

// The callbacks of our decoders: the input from memory, the output counted
// (and kept when a run checks it).
const std::string* input;
size_t inputPos;
uint64_t outputBytes;
std::string* kept;
uint8_t sink;

uint16_t ReadMemory(uint8_t* buffer, uint16_t* size) {
  const size_t n = std::min(static_cast<size_t>(*size), input->size() - inputPos);
  std::memcpy(buffer, input->data() + inputPos, n);
  inputPos += n;
  return static_cast<uint16_t>(n);
}

void TakeOutput(uint8_t* buffer, uint16_t* size) {
  if (kept) kept->append(reinterpret_cast<const char*>(buffer), *size);
  sink ^= buffer[*size - 1];
  outputBytes += *size;
}

typedef uint16_t (*ExplodeFunction)(ExplodeReadCallback, ExplodeWriteCallback, uint8_t*);

// The published interface of the independent decoder.
typedef unsigned (*BlastIn)(void* how, unsigned char** buffer);
typedef int (*BlastOut)(void* how, unsigned char* buffer, unsigned length);
typedef int (*BlastFunction)(BlastIn, void*, BlastOut, void*, unsigned*, unsigned char**);
BlastFunction blast;

unsigned BlastRead(void* how, unsigned char** buffer) {
  const std::string* s = static_cast<const std::string*>(how);
  if (inputPos == s->size()) return 0;
  *buffer = reinterpret_cast<unsigned char*>(const_cast<char*>(s->data()));
  inputPos = s->size();
  return static_cast<unsigned>(s->size());
}

int BlastWrite(void*, unsigned char* buffer, unsigned length) {
  if (kept) kept->append(reinterpret_cast<const char*>(buffer), length);
  sink ^= buffer[length - 1];
  outputBytes += length;
  return 0;
}

struct Decoder {
  const char* name;
  ExplodeFunction function;  // null: blast
};

// One decode of the stream; false when it fails.
bool DecodeOnce(const Decoder& decoder, const Stream& s, uint8_t* work) {
  input = &s.imploded;
  inputPos = 0;
  outputBytes = 0;
  if (decoder.function == nullptr) {
    unsigned left = 0;
    return blast(BlastRead, const_cast<std::string*>(&s.imploded), BlastWrite, nullptr, &left,
                 nullptr) == 0 &&
           outputBytes == s.raw.size();
  }
  return decoder.function(ReadMemory, TakeOutput, work) == EXPLODE_OK &&
         outputBytes == s.raw.size();
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// MB/s of output over at least 10 ms of decoding. The clock is read around
// batches of decodes of at least a millisecond, so that a short stream is
// not timed by the clock's own cost.
double MeasureOnce(const Decoder& decoder, const Stream& s, uint8_t* work) {
  long runs = 0;
  long batch = 1;
  double elapsed = 0;
  do {
    const double start = ThreadSeconds();
    for (long i = 0; i < batch; ++i) DecodeOnce(decoder, s, work);
    const double took = ThreadSeconds() - start;
    elapsed += took;
    runs += batch;
    if (took < 0.001) batch *= 2;
  } while (elapsed < 0.010);
  return double(s.raw.size()) * double(runs) / elapsed / 1e6;
}

std::map<std::string, double> ReadNodeFigures(const char* path) {
  std::map<std::string, double> figures;
  std::ifstream in(path);
  std::string name;
  double rate = 0;
  while (in >> name >> rate) figures[name] = rate;
  return figures;
}

int WriteStreams(const char* dir) {
  for (const Stream& s : MakeStreams()) {
    std::ofstream(std::string(dir) + "/" + s.name + ".imploded", std::ios::binary) << s.imploded;
    std::ofstream(std::string(dir) + "/" + s.name + ".raw", std::ios::binary) << s.raw;
  }
  return 0;
}

int Usage() {
  fprintf(stderr,
          "usage: bench_explode [--rounds N] [--blast LIBRARY] [--node FILE] "
          "[--only TEXT] | --write-streams DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  const char* blastPath = nullptr;
  const char* nodePath = nullptr;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--write-streams") return WriteStreams(argv[i + 1]);
    if (arg == "--rounds")
      rounds = std::max(1, atoi(argv[++i]));
    else if (arg == "--blast")
      blastPath = argv[++i];
    else if (arg == "--node")
      nodePath = argv[++i];
    else if (arg == "--only")
      only = argv[++i];
    else
      return Usage();
  }

  std::vector<Decoder> decoders = {
      {"baseline", explode_baseline}, {"new", explode}, {"dos form", explode_dos_form}};
  if (blastPath) {
    void* library = dlopen(blastPath, RTLD_NOW | RTLD_LOCAL);
    blast = library ? reinterpret_cast<BlastFunction>(dlsym(library, "blast")) : nullptr;
    if (!blast) {
      fprintf(stderr, "bench_explode: no blast() in %s: %s\n", blastPath, dlerror());
      return 1;
    }
    decoders.push_back({"blast", nullptr});
  }
  const std::map<std::string, double> node =
      nodePath ? ReadNodeFigures(nodePath) : std::map<std::string, double>();

  std::unique_ptr<uint8_t[]> work(new uint8_t[EXPLODE_WORK_AREA_SIZE]);
  std::vector<Stream> streams = MakeStreams();
  printf("MB/s of output (thread CPU time), median of %d rotated rounds\n", rounds);
  printf("%-26s %8s %8s %8s %8s", "stream", "baseline", "new", "dos form", "new/base");
  printf("  %8s", "dos/new");
  if (blast) printf(" %8s %8s %8s", "blast", "new/bl", "dos/bl");
  if (!node.empty()) printf(" %8s %8s", "node", "new/node");
  printf("\n");
  int failures = 0;
  for (const Stream& s : streams) {
    if (only && s.name.find(only) == std::string::npos) continue;
    bool good = true;
    for (const Decoder& decoder : decoders) {
      std::string output;
      kept = &output;
      if (!DecodeOnce(decoder, s, work.get()) || output != s.raw) {
        fprintf(stderr, "%s: %s does not give the original back\n", s.name.c_str(), decoder.name);
        good = false;
      }
      kept = nullptr;
    }
    if (!good) {
      ++failures;
      continue;
    }
    std::vector<std::vector<double>> rates(decoders.size());
    for (int r = 0; r < rounds; ++r)
      for (size_t k = 0; k < decoders.size(); ++k) {
        const size_t which = (k + r) % decoders.size();
        rates[which].push_back(MeasureOnce(decoders[which], s, work.get()));
      }
    std::vector<double> median;
    for (const auto& r : rates) median.push_back(bench::Median(r));
    printf("%-26s %8.1f %8.1f %8.1f %8.2f  %8.2f", s.name.c_str(), median[0], median[1], median[2],
           median[1] / median[0], median[2] / median[1]);
    if (blast)
      printf(" %8.1f %8.2f %8.2f", median[3], median[1] / median[3], median[2] / median[3]);
    if (!node.empty()) {
      auto found = node.find(s.name);
      if (found != node.end()) printf(" %8.1f %8.2f", found->second, median[1] / found->second);
    }
    printf("\n");
    fflush(stdout);
  }
  printf("(checksum %u)\n", sink);
  return failures == 0 ? 0 : 1;
}
