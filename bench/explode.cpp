// Throughput of the explode decoder: MB/s of output (10^6 bytes per second,
// shown as MB_out=N/s) for a 1 MiB and a 200 KiB stream in each literal mode
// and dictionary size. The streams come from the project's encoder; the input is
// text with binary stretches, like the registry and configuration files the
// payloads hold.
//
//   bench_explode                      the measurements
//   bench_explode --write-streams DIR  writes the streams as
//                                      DIR/<mode>-<dictionary>-<size>.imploded
//                                      (and the originals as .raw) and ends;
//                                      bench/explode-vs-node.sh decodes the
//                                      same files with an independent decoder
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mkmachine/implode.h"
#include "platform/dcl/explode.h"

namespace {

using mkmachine::ImplodeLiterals;

uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

std::string Content(size_t size) {
  static const char* const kWords[] = {
      "HKEY_LOCAL_MACHINE", "\\Software", "\\Microsoft", "Windows", "=",
      "\"C:\\WINDOWS\\SYSTEM\\", ".DLL\"", "device", "[boot]", "0x00000001",
      "shell=Explorer.exe", "Enum", "Config", "0001", "CurrentVersion"};
  std::string s;
  uint32_t state = 2024;
  while (s.size() < size) {
    uint32_t r = NextRandom(&state);
    if (r % 23 == 0) {
      for (int i = 0; i < 40; ++i) s.push_back(static_cast<char>(NextRandom(&state)));
    } else {
      s += kWords[r % 15];
      s += r % 5 == 0 ? "\r\n" : " ";
    }
  }
  s.resize(size);
  return s;
}

struct Stream {
  std::string name;
  std::string raw;
  std::string imploded;
};

const std::vector<Stream>& Streams() {
  static std::vector<Stream> streams = [] {
    std::vector<Stream> all;
    for (size_t size : {size_t(1) << 20, size_t(200) << 10}) {
      const std::string raw = Content(size);
      for (ImplodeLiterals literals : {ImplodeLiterals::Binary, ImplodeLiterals::Ascii}) {
        for (uint16_t dictionary : {1024, 2048, 4096}) {
          Stream s;
          s.name = std::string(literals == ImplodeLiterals::Ascii ? "ascii" : "binary") +
                   "-" + std::to_string(dictionary) + "-" +
                   (size == (size_t(1) << 20) ? "1m" : "200k");
          s.raw = raw;
          s.imploded = mkmachine::Implode(raw, literals, dictionary);
          all.push_back(std::move(s));
        }
      }
    }
    return all;
  }();
  return streams;
}

const std::string* input;
size_t inputPos;
uint64_t outputBytes;

uint16_t ReadMemory(uint8_t* buffer, uint16_t* size) {
  size_t n = std::min(static_cast<size_t>(*size), input->size() - inputPos);
  std::memcpy(buffer, input->data() + inputPos, n);
  inputPos += n;
  return static_cast<uint16_t>(n);
}

void CountOutput(uint8_t* buffer, uint16_t* size) {
  benchmark::DoNotOptimize(buffer);
  outputBytes += *size;
}

void BM_Explode(benchmark::State& state, const Stream* stream) {
  std::unique_ptr<uint8_t[]> work(new uint8_t[EXPLODE_WORK_AREA_SIZE]);
  for (auto _ : state) {
    input = &stream->imploded;
    inputPos = 0;
    outputBytes = 0;
    if (explode(ReadMemory, CountOutput, work.get()) != EXPLODE_OK ||
        outputBytes != stream->raw.size()) {
      state.SkipWithError("the stream did not decode");
      return;
    }
  }
  state.counters["MB_out"] = benchmark::Counter(
      double(stream->raw.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ratio"] = double(stream->imploded.size()) / double(stream->raw.size());
}

int WriteStreams(const char* dir) {
  for (const Stream& s : Streams()) {
    std::ofstream(std::string(dir) + "/" + s.name + ".imploded", std::ios::binary) << s.imploded;
    std::ofstream(std::string(dir) + "/" + s.name + ".raw", std::ios::binary) << s.raw;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-streams") == 0) return WriteStreams(argv[2]);
  for (const Stream& s : Streams()) {
    benchmark::RegisterBenchmark(("explode/" + s.name).c_str(), BM_Explode, &s);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
