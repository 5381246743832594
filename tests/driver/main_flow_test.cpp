// The repair scenario's rule for the kind-2 pass: a VMM32.VXD rebuild during
// the kind-1 pass checks every kind-2 file itself, and the pass is skipped.
// A kind-2 file whose every cabinet copy fails to extract shows how often
// it was tried: once by the rebuild, and not again by a pass.
#include <gtest/gtest.h>

#include <string>

#include "mkmachine/machine.h"
#include "support/rescue_runner.h"

namespace {

// IOS.VXD damaged, and the cabinet that holds it unreadable, so that every
// attempt at it runs EXTRACT over each cabinet of the CD and fails.
struct Kind2Run {
  RescueRun run;
  int iosAttempts = 0;
  int vmmAttempts = 0;
  bool vmmRestored = false;
};

// The EXTRACT runs that ask for the file name.
int Extracts(const RescueRun& run, const std::string& name) {
  int n = 0;
  for (const std::string& line : run.trace)
    if (line.rfind("exec ", 0) == 0 && line.find("EXTRACT") != std::string::npos &&
        line.find(" " + name + " ") != std::string::npos)
      ++n;
  return n;
}

Kind2Run RunWithUnrestorableIos(bool damageVmm32) {
  RescueMachine m("healthy");
  const mkmachine::SystemFile* ios = m.Info().Find("IOS.VXD");
  const mkmachine::SystemFile* vmm = m.Info().Find("VMM32.VXD");
  EXPECT_TRUE(ios != nullptr && vmm != nullptr);
  EXPECT_EQ(ios->kind, 2);
  m.Write(ios->dosPath, "damaged", ios->record.attributes);
  m.Write("E:\\WIN95\\" + ios->cabinet, "not a cabinet");
  if (damageVmm32) m.Write(vmm->dosPath, "damaged", vmm->record.attributes);

  Kind2Run result;
  result.run = m.Run("{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}");
  result.iosAttempts = Extracts(result.run, "IOS.VXD");
  result.vmmAttempts = Extracts(result.run, "VMM32.VXD");
  result.vmmRestored = m.Read(vmm->dosPath) == vmm->content;
  EXPECT_EQ(m.Read(ios->dosPath), "damaged");
  return result;
}

TEST(RepairScenario, TheKindTwoPassIsSkippedAfterAVmm32Rebuild) {
  // Without a rebuild the kind-2 pass makes the attempt.
  Kind2Run pass = RunWithUnrestorableIos(false);
  EXPECT_EQ(pass.run.status, 0);
  EXPECT_GT(pass.iosAttempts, 0) << pass.run.TraceText();
  EXPECT_EQ(pass.vmmAttempts, 0);

  // With one, the rebuild's check makes the same attempt, and nothing after
  // it repeats it.
  Kind2Run rebuild = RunWithUnrestorableIos(true);
  EXPECT_EQ(rebuild.run.status, 0);
  EXPECT_GT(rebuild.vmmAttempts, 0);
  EXPECT_TRUE(rebuild.vmmRestored) << rebuild.run.TraceText();
  EXPECT_EQ(rebuild.iosAttempts, pass.iosAttempts) << rebuild.run.TraceText();
}

}  // namespace
