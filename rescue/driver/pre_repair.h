// What runs before the repairs: the XMS driver check with its HIMEM line
// (at start-up), SCANDISK and the virus scanner.
#pragma once
#include <cstdint>

void RunScandisk();
void RunVirusScan();
void EnsureXmsDriver();
// 1 when CONFIG.SYS got the line.
int16_t AddHimemLine();
