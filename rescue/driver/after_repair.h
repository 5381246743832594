// Actions around the repairs: SCANDISK, the virus scanner, the XMS driver
// check, the SYSTEM.INI [boot] check and the WIN.INI Run entry.
#pragma once
#include <cstdint>

void RunScandisk();
void RunVirusScan();
void EnsureXmsDriver();
void AddHimemLine();
int16_t CheckBootSection();
void AddRunEntry();
