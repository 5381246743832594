// Fixed sizes of the DOS run time, shared by the assembly start-up and C++.
#pragma once

// The stack INT 24h runs the program's critical-error handler on.
#define RT_CRITICAL_STACK_SIZE 256
// Command line: DOS hands at most 127 characters; up to 32 words of it.
#define RT_MAX_ARGS 32
// Functions registered with RtAtExit (the layer's and static destructors).
#define RT_MAX_AT_EXIT 8
