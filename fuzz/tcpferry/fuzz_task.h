// The task the relay's fuzz targets run in: a runtime folder of its own
// and the task socket in it, started on the first input and gone with the
// process (the leak check runs after that).
#pragma once

#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "tcpferry/platform/host/task.h"

namespace fuzz_task {

inline char folder[] = "/tmp/tcpferry-fuzz-XXXXXX";

inline void EndOnExit() {
  host::EndTask();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// True on the first call, with the task started; `settings` are NAME=VALUE
// pairs put in the environment first (what the task reads as it starts).
inline bool StartOnce(std::initializer_list<const char*> settings = {}) {
  static bool started = false;
  if (started) return false;
  started = true;
  if (mkdtemp(folder) == nullptr) std::abort();
  std::atexit(EndOnExit);
  setenv("TCPFERRY_RUNTIME", folder, 1);
  for (const char* setting : settings) putenv(const_cast<char*>(setting));
  // The task takes SIGINT, SIGTERM and SIGHUP for its own clean end; here
  // they stay the fuzzer's, which ends a run by them.
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction fuzzers[3];
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &fuzzers[i]);
  if (!host::StartTask().empty()) std::abort();
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &fuzzers[i], nullptr);
  return true;
}

}  // namespace fuzz_task
