// The fault knobs: --fail-at N fails the Nth disk call as a real disk would,
// --cut-at N[:torn] cuts the power before it, and the trace numbers every
// disk call so that a failure can be made again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/vpc.h"
#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::ReadHost;

// One call of each kind, each numbered in turn: 1 create, 2 write, 3 close,
// 4 open for writing, 5 close, 6 rename, 7 set attributes, 8 make
// directory, 9 delete. Each result goes to results[call - 1]; a write
// gives its byte count after a slash ("0/10").
std::vector<std::string> EveryKindOfCall() {
  std::vector<std::string> results;
  auto put = [&](uint16_t e) { results.push_back(std::to_string(e)); };
  int16_t h = -1;
  put(DosCreate("C:\\A.TXT", ATTR_NORMAL, &h));
  uint16_t done = 0;
  uint16_t e = DosWrite(h, "0123456789", 10, &done);
  results.push_back(std::to_string(e) + "/" + std::to_string(done));
  put(DosClose(h));
  e = DosOpen("C:\\A.TXT", OPEN_WRITE, &h);
  put(e);
  put(e == 0 ? DosClose(h) : uint16_t(999));
  put(DosRename("C:\\A.TXT", "C:\\B.TXT"));
  put(DosSetAttributes("C:\\B.TXT", ATTR_HIDDEN));
  put(DosMakeDirectory("C:\\D"));
  put(DosDelete("C:\\B.TXT"));
  return results;
}

std::unique_ptr<vpc::Session> BootWith(TempMachine& m, uint64_t failAt, uint64_t cutAt,
                                       bool torn = false) {
  vpc::BootOptions options;
  options.machineDir = m.Dir();
  options.failAt = failAt;
  options.cutAt = cutAt;
  options.torn = torn;
  return m.Boot(options);
}

std::vector<std::string> CallLines(const vpc::Session& pc) {
  std::vector<std::string> lines;
  for (const std::string& l : pc.TraceLines())
    if (l.rfind("call ", 0) == 0 || l.rfind("power-cut", 0) == 0) lines.push_back(l);
  return lines;
}

TEST(FaultKnobs, TheTraceNumbersEveryDiskCall) {
  TempMachine m;
  m.WriteMachineIni();
  auto pc = BootWith(m, 0, 0);
  ASSERT_TRUE(pc);
  std::vector<std::string> results;
  pc->Run([&] {
    results = EveryKindOfCall();
    // Reads, looks and the NUL device are no disk calls.
    int16_t h;
    uint8_t a;
    DosGetAttributes("C:\\D", &a);
    if (DosCreate("C:\\NUL", ATTR_NORMAL, &h) == 0) DosClose(h);
  });
  EXPECT_EQ(results, (std::vector<std::string>{"0", "0/10", "0", "0", "0", "0", "0", "0", "0"}));
  EXPECT_EQ(CallLines(*pc), (std::vector<std::string>{
                                "call 1 create C:\\A.TXT", "call 2 write C:\\A.TXT 10",
                                "call 3 close C:\\A.TXT", "call 4 open-write C:\\A.TXT",
                                "call 5 close C:\\A.TXT", "call 6 rename C:\\A.TXT C:\\B.TXT",
                                "call 7 set-attributes C:\\B.TXT", "call 8 make-directory C:\\D",
                                "call 9 delete C:\\B.TXT"}));
  EXPECT_EQ(pc->DiskCalls(), 9u);
  EXPECT_FALSE(pc->PowerCut());
}

TEST(FaultKnobs, TheNthCallFailsAsARealDiskWould) {
  // Expected results with call N failing: 5 for every call but the write,
  // which comes back short with nothing written (a full disk). The calls
  // after it go on as they can.
  struct Case {
    uint64_t n;
    std::vector<std::string> results;
    bool fileLeft;        // C:\A.TXT or C:\B.TXT still there at the end
  };
  const std::vector<Case> cases = {
      {1, {"5", "6/0", "6", "2", "999", "2", "2", "0", "2"}, false},
      {2, {"0", "0/0", "0", "0", "0", "0", "0", "0", "0"}, false},
      {3, {"0", "0/10", "5", "0", "0", "0", "0", "0", "0"}, false},
      {4, {"0", "0/10", "0", "5", "999", "0", "0", "0", "0"}, false},
      {6, {"0", "0/10", "0", "0", "0", "5", "2", "0", "2"}, true},
      {7, {"0", "0/10", "0", "0", "0", "0", "5", "0", "0"}, false},
      {8, {"0", "0/10", "0", "0", "0", "0", "0", "5", "0"}, false},
      {9, {"0", "0/10", "0", "0", "0", "0", "0", "0", "5"}, true},
  };
  for (const Case& c : cases) {
    TempMachine m;
    m.WriteMachineIni();
    auto pc = BootWith(m, c.n, 0);
    ASSERT_TRUE(pc);
    std::vector<std::string> results;
    EXPECT_EQ(pc->Run([&] { results = EveryKindOfCall(); }), 0);
    EXPECT_EQ(results, c.results) << "call " << c.n;
    EXPECT_EQ(m.Exists("C:\\A.TXT") || m.Exists("C:\\B.TXT"), c.fileLeft) << "call " << c.n;
    EXPECT_EQ(m.Exists("C:\\D"), c.n != 8) << "call " << c.n;
    if (c.n == 2) {
      EXPECT_EQ(pc->TraceLines().size() > 1, true);
      bool traced = false;
      for (const std::string& l : pc->TraceLines())
        traced = traced || l == "call 2 write C:\\A.TXT 10 fails 39";
      EXPECT_TRUE(traced) << "the failure is in the trace with its number";
    }
  }
}

TEST(FaultKnobs, AWriteFaultReachesTheRunTimeAsADiskFull) {
  TempMachine m;
  m.WriteMachineIni();
  auto pc = BootWith(m, 2, 0);   // 1 is the create, 2 the stream's write
  ASSERT_TRUE(pc);
  pc->Run([&] {
    RtStream* s = RtOpenStream("C:\\LOG.TXT", "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RtWriteText("line\n", s), -1);
    EXPECT_EQ(RtCloseStream(s), -1);
    EXPECT_EQ(RtErrno(), DOSERR_DISK_FULL);
  });
  EXPECT_EQ(m.ReadFile("C:\\LOG.TXT"), "");
}

uint16_t g_code = 0;
uint8_t g_answer = 3;
uint8_t Handler(uint8_t, uint16_t code) {
  g_code = code;
  return g_answer;
}

TEST(FaultKnobs, OnADriveMarkedCriticalTheFaultGoesThroughInt24) {
  struct Case {
    uint8_t answer;      // the program's handler: 3 fail, 1 retry, 2 abort
    uint64_t n;          // 1 the create, 2 the write
    uint16_t code;       // INT 24h code the handler sees
    uint16_t result;     // of the call
  };
  for (const Case& c : {Case{3, 1, 0x0C, DOSERR_FAIL_ON_INT24}, Case{3, 2, 0x0A, DOSERR_FAIL_ON_INT24},
                        Case{1, 1, 0x0C, 0}, Case{2, 1, 0x0C, 999}}) {
    TempMachine m;
    m.Drive('C', "c", "critical");
    m.WriteMachineIni();
    auto pc = BootWith(m, c.n, 0);
    ASSERT_TRUE(pc);
    g_code = 0;
    g_answer = c.answer;
    uint16_t result = 999;
    bool ended = true;
    int status = pc->Run([&] {
      DosSetCriticalVector(Handler);
      int16_t h;
      result = DosCreate("C:\\A.TXT", ATTR_NORMAL, &h);
      if (c.n == 2) {
        uint16_t done = 0;
        result = DosWrite(h, "abc", 3, &done);
      }
      ended = false;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_code, c.code) << "answer " << int(c.answer) << " call " << c.n;
    EXPECT_EQ(result, c.result) << "answer " << int(c.answer) << " call " << c.n;
    EXPECT_EQ(ended, c.answer == 2) << "abort ends the program";
    EXPECT_EQ(m.Exists("C:\\A.TXT"), c.n == 2 || c.answer == 1) << "retry does the call";
  }
  // With DOS's own handler the trace shows where DOS would have asked.
  TempMachine m;
  m.Drive('C', "c", "critical");
  m.WriteMachineIni();
  auto pc = BootWith(m, 1, 0);
  ASSERT_TRUE(pc);
  uint16_t result = 0;
  pc->Run([&] { result = DosMakeDirectory("C:\\D"); });
  EXPECT_EQ(result, DOSERR_FAIL_ON_INT24);
  bool traced = false;
  for (const std::string& l : pc->TraceLines()) traced = traced || l == "critical-error C:";
  EXPECT_TRUE(traced);
}

TEST(FaultKnobs, APowerCutStopsTheRunBeforeItsCall) {
  for (uint64_t n : {1u, 2u, 6u, 9u}) {
    TempMachine m;
    m.WriteMachineIni();
    auto pc = BootWith(m, 0, n);
    ASSERT_TRUE(pc);
    std::vector<std::string> results;
    int status = pc->Run([&] { results = EveryKindOfCall(); });
    EXPECT_EQ(status, vpc::STATUS_POWER_CUT) << n;
    EXPECT_TRUE(pc->PowerCut());
    EXPECT_TRUE(results.empty()) << "the program never saw its call return";
    EXPECT_EQ(pc->DiskCalls(), n);
    EXPECT_EQ(pc->TraceLines().back(), "end 4");
    // Nothing from call N on reached the folder.
    bool created = n > 1, written = n > 2, renamed = n > 6, deleted = n > 9;
    EXPECT_EQ(m.Exists("C:\\A.TXT"), created && !renamed) << n;
    EXPECT_EQ(m.Exists("C:\\B.TXT"), renamed && !deleted) << n;
    if (m.Exists("C:\\A.TXT")) {
      EXPECT_EQ(m.ReadFile("C:\\A.TXT"), written ? "0123456789" : "");
    }
    // A later run on the same session finds the power still off.
    EXPECT_EQ(pc->Run([&] { EveryKindOfCall(); }), vpc::STATUS_POWER_CUT);
  }
}

TEST(FaultKnobs, ATornWritePutsOutHalfItsBytes) {
  TempMachine m;
  m.WriteMachineIni();
  auto pc = BootWith(m, 0, 2, true);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->Run([&] { EveryKindOfCall(); }), vpc::STATUS_POWER_CUT);
  EXPECT_EQ(m.ReadFile("C:\\A.TXT"), "01234");
  // A torn cut at a call that is no write is a plain cut.
  TempMachine other;
  other.WriteMachineIni();
  auto pc2 = BootWith(other, 0, 6, true);
  ASSERT_TRUE(pc2);
  EXPECT_EQ(pc2->Run([&] { EveryKindOfCall(); }), vpc::STATUS_POWER_CUT);
  EXPECT_TRUE(other.Exists("C:\\A.TXT"));
  EXPECT_FALSE(other.Exists("C:\\B.TXT"));
}

TEST(FaultKnobs, APowerCutInsideACommandEndsTheRunWhenItReturns) {
  TempMachine m;
  m.Drive('D', "d");
  m.WriteFile("C:\\SRC.TXT", std::string(10000, 'x'));
  m.WriteMachineIni();
  // MOVE across drives: 1 create D:\SRC.TXT, 2-4 writes, 5 close, 6 set
  // attributes, 7 delete the source. The power goes before the second write.
  auto pc = BootWith(m, 0, 3);
  ASSERT_TRUE(pc);
  bool after = false;
  int status = pc->Run([&] {
    RtSystem("MOVE C:\\SRC.TXT D:\\");
    after = true;
  });
  EXPECT_EQ(status, vpc::STATUS_POWER_CUT);
  EXPECT_FALSE(after);
  EXPECT_EQ(m.ReadFile("C:\\SRC.TXT"), std::string(10000, 'x'));
  EXPECT_EQ(m.ReadFile("D:\\SRC.TXT").size(), 4096u) << "the MOVE's own clean-up never ran";
}

TEST(FaultKnobs, StreamsLeftOpenByACutRunAreReleased) {
  // Under the sanitizers a stream the run did not close would be a leak.
  TempMachine m;
  m.WriteFile("C:\\IN.TXT", "line\n");
  m.WriteMachineIni();
  auto pc = BootWith(m, 0, 2);
  ASSERT_TRUE(pc);
  int status = pc->Run([&] {
    RtStream* in = RtOpenStream("C:\\IN.TXT", "r");
    RtStream* out = RtOpenStream("C:\\OUT.TXT", "w");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    RtWriteText("never written\n", out);
  });
  EXPECT_EQ(status, vpc::STATUS_POWER_CUT);
  EXPECT_EQ(m.ReadFile("C:\\OUT.TXT"), "");
}

int16_t WriteOneFile(int16_t, char**) {
  int16_t h;
  if (DosCreate("C:\\OUT.TXT", ATTR_NORMAL, &h) != 0) return 7;
  uint16_t done;
  DosWrite(h, "abcdef", 6, &done);
  DosClose(h);
  return done == 6 ? 0 : 8;
}

int Main(std::vector<std::string> args) {
  args.insert(args.begin(), "pc");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return vpc::HostMain(static_cast<int>(args.size()), argv.data(), WriteOneFile, "");
}

TEST(FaultKnobs, CommandLineOptions) {
  TempMachine m;
  m.WriteMachineIni();
  std::string trace = m.Dir() + "/trace.txt";
  EXPECT_EQ(Main({"--machine", m.Dir(), "--headless", "--fail-at", "2"}), 8)
      << "the write came back short";
  EXPECT_EQ(Main({"--machine", m.Dir(), "--headless", "--cut-at", "2:torn", "--trace", trace}),
            vpc::STATUS_POWER_CUT);
  EXPECT_EQ(m.ReadFile("C:\\OUT.TXT"), "abc");
  EXPECT_EQ(ReadHost(trace),
            "call 1 create C:\\OUT.TXT\ncall 2 write C:\\OUT.TXT 6 torn 3\npower-cut 2\nend 4\n");
  for (const char* bad : {"0", "x", "", "3:torn:torn", "-1"})
    EXPECT_EQ(Main({"--machine", m.Dir(), "--headless", "--cut-at", bad}), vpc::STATUS_MACHINE_ERROR)
        << bad;
  EXPECT_EQ(Main({"--machine", m.Dir(), "--headless", "--fail-at", "1:torn"}),
            vpc::STATUS_MACHINE_ERROR);
}

}  // namespace
