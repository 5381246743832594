// The INT 24h guard on a drive that is not ready and on one that is.
#include <gtest/gtest.h>

#include <string>

#include "base/critical_error.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

// Checks what a disk probe reports while the guard holds the critical error vector. A test sets up
// drives and files, boots the machine, makes its DOS calls inside pc->Run and copies what they
// give into locals, which are checked once the run is over. This counter outlives a single test,
// so a test that reads it zeroes it first.
int CallsOfOwnHandler = 0;

// A handler the program had installed before the guard.
uint8_t OwnHandler(uint8_t, uint16_t) {
  ++CallsOfOwnHandler;
  // 3 is INT 24h's Fail answer: the DOS call returns an error instead of being retried.
  return 3;
}

TEST(CriticalErrorGuard, FailsTheProbeSetsTheFlagAndRestoresTheVector) {
  TempMachine m;
  m.Drive('E', "cd", "cdrom, notready");
  m.WriteFile("E:\\WIN95\\WIN95_03.CAB", "MSCF");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  CriticalErrorHandler before = nullptr, during = nullptr, after = nullptr;
  // The starting values differ from the expected ones, so a run that never sets them cannot pass.
  int16_t access = 0, flag = 0, flagAfterRemove = 9;
  pc->Run([&] {
    before = DosGetCriticalVector();
    InstallCriticalErrorGuard();
    during = DosGetCriticalVector();
    ClearCriticalError();
    access = RtAccess("E:\\WIN95\\WIN95_03.CAB");
    flag = CriticalErrorOccurred();
    RemoveCriticalErrorGuard();
    after = DosGetCriticalVector();
    // Nothing clears the flag explicitly after the probe, yet 0 is expected here: removing the
    // guard resets it, so a caller must read it first.
    flagAfterRemove = CriticalErrorOccurred();
  });
  EXPECT_EQ(access, -1);
  EXPECT_EQ(flag, 1);
  EXPECT_NE(during, before);
  EXPECT_EQ(after, before);
  EXPECT_EQ(before, &DosDefaultCriticalHandler);
  EXPECT_EQ(flagAfterRemove, 0);
  for (const std::string& line : pc->TraceLines())
    EXPECT_EQ(line.find("critical-error"), std::string::npos) << "DOS's own handler ran: " << line;
}

TEST(CriticalErrorGuard, ADriveThatAnswersLeavesTheFlagClear) {
  TempMachine m;
  m.WriteFile("C:\\WIN95\\WIN95_03.CAB", "MSCF");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t access = -1, flag = 9;
  pc->Run([&] {
    InstallCriticalErrorGuard();
    ClearCriticalError();
    access = RtAccess("C:\\WIN95\\WIN95_03.CAB");
    flag = CriticalErrorOccurred();
    RemoveCriticalErrorGuard();
  });
  EXPECT_EQ(access, 0);
  EXPECT_EQ(flag, 0);
}

// The program's own handler is set aside while the guard is in place and
// answers again after it; an install while the guard is already in place
// does not lose it.
TEST(CriticalErrorGuard, SetsAsideTheProgramsOwnHandler) {
  TempMachine m;
  m.Drive('E', "cd", "cdrom, notready");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  CallsOfOwnHandler = 0;
  int callsDuringGuard = -1;
  int16_t flag = 0;
  CriticalErrorHandler after = nullptr;
  pc->Run([&] {
    DosSetCriticalVector(OwnHandler);
    InstallCriticalErrorGuard();
    // Saving the vector again here would record the guard itself as the handler to restore.
    InstallCriticalErrorGuard();
    RtAccess("E:\\SETUP.EXE");
    callsDuringGuard = CallsOfOwnHandler;
    flag = CriticalErrorOccurred();
    RemoveCriticalErrorGuard();
    after = DosGetCriticalVector();
    // With the guard gone the same probe reaches OwnHandler, once.
    RtAccess("E:\\SETUP.EXE");
  });
  EXPECT_EQ(callsDuringGuard, 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(after, &OwnHandler);
  EXPECT_EQ(CallsOfOwnHandler, 1);
}

TEST(CriticalErrorGuard, ClearResetsTheFlagBetweenProbes) {
  TempMachine m;
  m.Drive('E', "cd", "cdrom, notready");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t first = 0, cleared = 9, second = 9;
  pc->Run([&] {
    InstallCriticalErrorGuard();
    RtAccess("E:\\A");
    first = CriticalErrorOccurred();
    ClearCriticalError();
    cleared = CriticalErrorOccurred();
    // C:\A does not exist, but the drive answers: a plain missing file is no critical error.
    RtAccess("C:\\A");
    second = CriticalErrorOccurred();
    RemoveCriticalErrorGuard();
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(cleared, 0);
  EXPECT_EQ(second, 0);
}

}  // namespace
