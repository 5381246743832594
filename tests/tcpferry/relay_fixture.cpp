#include "tests/tcpferry/relay_fixture.h"

#include <stdlib.h>

#include <filesystem>

namespace tcpferry_test {

std::vector<uint8_t> Fields(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> block;
  for (uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<uint8_t>(value >> shift));
  }
  return block;
}

void RelayTest::SetUp() {
  char pattern[] = "/tmp/tcpferry-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder_ = pattern;
  setenv("TCPFERRY_RUNTIME", folder_.c_str(), 1);
  unsetenv("WIN16_FIRST_HWND");
}

void RelayTest::TearDown() {
  servers_.clear();  // kills whatever still runs
  std::error_code ignored;
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(folder_, ignored);
}

ferry::ServerProcess& RelayTest::Start(const std::vector<std::string>& words,
                                       const std::vector<std::string>& environment,
                                       const char* program) {
  ferry::ServerOptions options;
  options.program = program;
  options.environment = environment;
  servers_.push_back(ferry::ServerProcess::Start(words, options));
  return servers_.back();
}

int32_t RelayTest::Call(ferry::Connection& connection, uint16_t hwnd, uint16_t index,
                        const std::vector<uint8_t>& block) {
  return connection.CopyData(hwnd, index, block.data(), static_cast<uint32_t>(block.size()));
}

void RelayTest::ExpectEnds(ferry::ServerProcess& server) {
  EXPECT_EQ(server.Wait(10000), 0) << "the server did not end cleanly";
}

void RelayTest::ExpectServing(ferry::ServerProcess& server) {
  ferry::Connection probe = server.Connect();
  EXPECT_EQ(Call(probe, server.hwnd(), kSetLastError, Fields({4242})), 0);
  EXPECT_EQ(Call(probe, server.hwnd(), kGetLastError), 4242);
}

}  // namespace tcpferry_test
