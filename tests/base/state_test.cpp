// ResetRescueState against the list the state is made from: whatever an
// earlier run left in any item, the next run starts from the same values.
#include <gtest/gtest.h>

#include <cstring>

#include "base/state.h"

namespace {

// Every byte of an array differs from zero.
template <typename T, size_t N>
void Scribble(T (&items)[N]) {
  memset(items, 0x5A, sizeof items);
}

template <typename T, size_t N>
bool AllZero(const T (&items)[N]) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(items);
  for (size_t i = 0; i < sizeof items; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(RescueState, ResetGivesEveryItemItsStartValue) {
  BootFile table[4];
  memcpy(table, BootFileTable, sizeof table);

#define SCRIBBLE_SCALAR(type, name, value) name = type(value + 1);
#define SCRIBBLE_ARRAY(type, name, size) Scribble(name);
#define SCRIBBLE_TABLE(type, name, size) \
  for (BootFile & row : name) row.Missing = 1;
  RESCUE_STATE(SCRIBBLE_SCALAR, SCRIBBLE_ARRAY, SCRIBBLE_TABLE)

  ResetRescueState();

#define CHECK_SCALAR(type, name, value) EXPECT_EQ(name, type(value)) << #name;
#define CHECK_ARRAY(type, name, size) EXPECT_TRUE(AllZero(name)) << #name;
#define CHECK_TABLE(type, name, size)            \
  for (int i = 0; i < 4; ++i) {                  \
    EXPECT_EQ(name[i].Missing, 0) << #name << i; \
    table[i].Missing = 0;                        \
  }                                              \
  EXPECT_EQ(memcmp(name, table, sizeof table), 0) << "the paths stand";
  RESCUE_STATE(CHECK_SCALAR, CHECK_ARRAY, CHECK_TABLE)
  EXPECT_EQ(ProgramDrive, 'C');
  EXPECT_EQ(BootFileCount, 4);
}

}  // namespace
