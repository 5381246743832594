// Inside the DOS layer: what its files share. Nothing outside
// rescue/platform/dos includes this.
#pragma once
#include <cstdint>

#include "platform/pc.h"
#include "rt/dos_int.h"

namespace doslayer {

// The run time's errno (a DOS error code).
void SetErrno(uint16_t error);

// INT 21h with AH = function and the usual DS:DX path; the error or 0.
uint16_t PathCall(uint16_t ax, const char* path, DosRegs* r);

// Where the program put the cursor last (BiosSetCursor), for snapshots.
extern uint8_t CursorRow, CursorColumn;

// Streams: flushes every stream that has output waiting (at exit).
void FlushAllStreams();

// Start-up of the layer (RtLayerStart): DOS's INT 24h vector kept, the
// hooks read.
void SaveDosVector();

// The test hooks (see hooks.cpp). Without RESCUE_KEYS and RESCUE_SCREEN in
// the environment they do nothing and the keyboard is the BIOS's.
void StartHooks();
bool KeysFromScript();
// The next key of the script, typed at the prompt (the program waits for a
// key): writes the "key wait" snapshot first; ends the program with exit
// code 3 when the script is used up.
uint16_t ScriptWaitKey();
// A look (INT 16h 11h): the key typed ahead, left in place; 0 for none.
uint16_t ScriptPeekKey();
// Appends a snapshot of the screen to RESCUE_SCREEN, when it is set.
void WriteSnapshot(const char* reason);

}  // namespace doslayer
