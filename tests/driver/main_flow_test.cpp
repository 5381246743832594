// The repair scenario's rule for the kind-2 pass, run in this process so
// that the flag a VMM32.VXD rebuild leaves can be set before the scenario: with it,
// the pass is skipped and a damaged kind-2 file stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "console/progress.h"
#include "driver/main_flow.h"
#include "driver/settings.h"
#include "engine/verify.h"
#include "platform/host/vpc.h"
#include "support/rescue_runner.h"
#include "base/state.h"

namespace {

TEST(RepairScenario, TheKindTwoPassIsSkippedAfterAVmm32Rebuild) {
  for (int rebuilt : {1, 0}) {
    RescueMachine m("healthy");
    const mkmachine::SystemFile* ios = m.Info().Find("IOS.VXD");
    ASSERT_NE(ios, nullptr);
    ASSERT_EQ(ios->kind, 2);
    m.Write(ios->dosPath, "damaged", ios->record.attributes);

    vpc::BootOptions options;
    options.machineDir = m.Dir();
    options.keysGiven = true;
    options.keys = "{Enter}{Enter}{Enter}{Enter}";
    std::string error;
    auto pc = vpc::Session::Boot(options, &error);
    ASSERT_TRUE(pc) << error;
    // What RescueMain does for this machine (EDiskUsed=0: the repair
    // scenario), with the flag set between the start-up and the scenario.
    pc->Run([&] {
      ResetRescueState();
      ASSERT_EQ(InitRescue(), 1);
      Vmm32Rebuilt = uint8_t(rebuilt);
      RunRepairScenario();
    });
    if (rebuilt) {
      EXPECT_EQ(m.Read(ios->dosPath), "damaged");
    } else {
      EXPECT_EQ(m.Read(ios->dosPath), ios->content);
    }
  }
}

}  // namespace
