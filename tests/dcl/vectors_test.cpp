// Streams written by an independent encoder (tests/data/implode, see its
// README): every one expands byte for byte to its input, in one piece and
// in reads of 3 bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dcl/explode_harness.h"
#include "platform/dcl/explode.h"
#include "support/vpc_host_files.h"

namespace {

namespace fs = std::filesystem;

using vpc_test::ReadHost;

TEST(ExplodeVectors, EveryIndependentVectorExpandsToItsInput) {
  const char* source = std::getenv("PROJECT_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run through ctest";
  const fs::path dir = fs::path(source) / "tests" / "data" / "implode";
  int vectors = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".imploded") continue;
    fs::path original = entry.path();
    original.replace_extension(".in");
    SCOPED_TRACE(entry.path().filename().string());
    const std::string stream = ReadHost(entry.path().string());
    const std::string expected = ReadHost(original.string());
    for (size_t chunk : {size_t(65535), size_t(3)}) {
      dcltest::Expanded e = dcltest::Expand(stream, chunk);
      EXPECT_EQ(e.result, EXPLODE_OK);
      EXPECT_EQ(e.output.size(), expected.size());
      EXPECT_TRUE(e.output == expected);
    }
    ++vectors;
  }
  // The sample, each literal mode with each dictionary size, the large ones.
  EXPECT_GE(vectors, 15);
}

}  // namespace
