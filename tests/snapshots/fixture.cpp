#include "snapshots/fixture.h"

#include <cstring>

#include "console/screen.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "base/state.h"
#include "support/start_state.h"

namespace snaptest {

// The message texts this code shows; the label is longer than the 10
// columns the undo leaves it.
const char kMessages[] =
    "[Strings]\r\n"
    "0=\r\n"
    "200=Checking %s\r\n"
    "310=Restoring SYSTEM.DAT...\r\n"
    "311=Restoring USER.DAT...\r\n"
    "449=Moving back the saved copy\r\n";

Installation::Installation() {
  m.WriteFile("C:\\PRODUCT\\EDISK\\STRINGRC.DAT", kMessages);
  m.MakeDirectory("C:\\PRODUCT\\EDISK\\BACKUP");
  m.MakeDirectory("C:\\PRODUCT\\DATA");
  m.MakeDirectory("C:\\WINDOWS\\SYSTEM");
  m.MakeDirectory("C:\\TMP");
}

int Installation::Run(const std::function<void()>& body) {
  pc_ = m.Boot();
  if (pc_ == nullptr) return -1;
  return pc_->Run([&] {
    SetStartState("C:\\WINDOWS", "C:\\PRODUCT");
    body();
  });
}

std::string Installation::Row(int row) const { return pc_->ScreenRow(row); }

uint8_t Installation::Attribute(int row, int column) const {
  return pc_->ScreenAttr(row, column);
}

}  // namespace snaptest
