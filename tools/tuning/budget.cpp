// Prints what the sizes of platform/tuning.h cost RESCUE.EXE: each value
// with its bytes, the part of the data segment it takes, and what it buys,
// then the totals. Built for the host with the DOS column selected; the DOS
// build runs it next to the linker's segment figures.
#include <cstdio>

#define TUNING_BUDGET_TABLE
#include "platform/tuning.h"

int main() {
  unsigned long total = 0;
  printf("RESCUE.EXE tuning (rescue/platform/tuning.h, DOS column):\n");
  for (const TuningCost& cost : kTuningCosts) {
    printf("  %-28s %6lu bytes  %-5s  %s\n", cost.name, cost.bytes, cost.where, cost.buys);
    total += cost.bytes;
  }
  printf(
      "  %-28s %6lu bytes of the 65536 of the data segment (the stack items lie on\n"
      "  %-28s        different call paths; the linker's figures above are the measure)\n",
      "all listed", total, "");
  return 0;
}
