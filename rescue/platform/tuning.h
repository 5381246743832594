// Every size of the program that costs memory, in one place, per platform.
//
// RESCUE.EXE runs in one 64 KiB data segment that holds its initialised
// data and tables, its static buffers (BSS), the heap and the stack; the
// host build has no such limit. Each value below says what it costs in the
// DOS build (and where: data, BSS, heap or stack) and what it buys, so that
// a change can be weighed before it is made. The DOS build prints this
// table (tools/tuning/budget.cpp) next to the segment figures of the
// linker, which fail the build when the segment is over.
//
// The DOS build defines TUNING_FOR_DOS; everything else (the host program,
// the tests, the benchmarks) takes the host column. A test or benchmark
// that wants the DOS form on the host defines it too.
//
// Nothing tunable lives anywhere else: code takes these names.
#pragma once

// ====================================================================== DOS
#if defined(TUNING_FOR_DOS)

// --- explode (rescue/platform/dcl/explode.cpp) -------------------------
// The bit buffer's width. 32 bits are one register pair less than 64 on a
// 386 in real mode; a copy token (up to 30 bits) then takes a second
// top-up half-way, and plain literals come in batches of 2 instead of 6
// (on the host: about half the speed on random bytes, 5-15% less on text).
#define TUNE_EXPLODE_WIDE_BITS 0
// Coded literals are up to 13 bits long; the first lookup takes this many
// bits after the flag (2^N two-byte entries), a longer code takes a second
// lookup of the bits after them. The literal tables then take (data):
//    N =    8      9     10     11     12     13
//        1410   1698   2642   4610   8342  16386 bytes
// On the host (bench_explode) 9 to 11 buy nothing over 8 (every 12-bit
// code still takes two lookups); 12 gains about 10% on coded literals of
// random bytes and would need 6.9 KB more than the segment has free.
#define TUNE_EXPLODE_LITERAL_BITS 8
#define TUNE_EXPLODE_LITERAL_TABLE_BYTES 1410
// Short copies (length, extra bits and distance code together within this
// many bits after the flag) in one lookup of 2^N two-byte entries (data);
// 0: none, every copy takes a length and a distance lookup. On the host 13
// (16 KiB) is faster on text, tables of records and mixed data
// (docs/benchmarks.md). Even 8 bits (512 bytes, which hold few copies) are
// more than the data segment has free; a 10-bit table built in the work
// area at the start of each decode was slower on text (docs/internals.md).
#define TUNE_EXPLODE_COPY_BITS 0

// --- the verification pass (rescue/engine/verify_pass.cpp, databases.cpp)
// Index entries per read of the walk: 16 bytes each, on the stack of the
// deepest call path (the walk is below every restore).
#define TUNE_INDEX_WINDOW 16
// Basic records per read of a walk: 509 bytes each, on that stack too.
#define TUNE_RECORD_WINDOW 2
// Records per read of a scan over a whole database (the inline overrides
// and the adding records): 509 bytes each, on the stack of the scan.
#define TUNE_RECORDS_PER_READ 4
// Inline records whose names a walk learns (5 bytes each, stack): an
// override of a record beyond them is found by a scan.
#define TUNE_INLINE_TABLE 32

// --- files and lines ----------------------------------------------------
// The copy buffer of CopyFile and the payload copy, and each of the two
// blocks of a file comparison: three of them in BSS. Smaller means more DOS
// calls per file; 4 KiB is one cluster of the usual FAT16 partition.
#define TUNE_COPY_BUFFER 4096
// The buffer of a line reader (profiles, the message file, SYSTEM.INI),
// on the stack of each open reader: one DOS read gives several lines.
#define TUNE_LINE_BUFFER 256

// --- the heap -------------------------------------------------------------
// At its peak: the explode work area (12,574 bytes), two saved full screens
// and a saved box, and the open streams. Read by rescue/CMakeLists.txt.
#define TUNE_HEAP_SIZE 24576

// ===================================================================== host
#else

#define TUNE_EXPLODE_WIDE_BITS 1
// 13: every literal code in one lookup.
#define TUNE_EXPLODE_LITERAL_BITS 13
#define TUNE_EXPLODE_LITERAL_TABLE_BYTES 16386
// 13: nine copies in ten of text and every copy of tables of records.
#define TUNE_EXPLODE_COPY_BITS 13

// The host pass reads its index and its records in large windows: a read
// is a system call, and the windows cost nothing that matters here.
#define TUNE_INDEX_WINDOW 512
#define TUNE_RECORD_WINDOW 64
#define TUNE_RECORDS_PER_READ 32
#define TUNE_INLINE_TABLE 256

#define TUNE_COPY_BUFFER 4096
#define TUNE_LINE_BUFFER 4096

// The host program's heap is the host's own; the value stands for the
// budget table only.
#define TUNE_HEAP_SIZE 24576

#endif

// ============================================================ the budget
// What each of the values above costs, for the budget print. `bytes` is the
// cost with this platform's values; `where` is the part of the segment it
// takes.
#ifdef TUNING_BUDGET_TABLE
struct TuningCost {
  const char* name;
  unsigned long bytes;
  const char* where;
  const char* buys;
};
// The explode tables: the literal lookups (checked by explode.cpp), the
// length lookup (512 bytes) and the distance lookup (512 bytes).
#define TUNING_EXPLODE_TABLE_BYTES (TUNE_EXPLODE_LITERAL_TABLE_BYTES + 1024ul)
static const TuningCost kTuningCosts[] = {
    {"TUNE_EXPLODE_LITERAL_BITS", TUNING_EXPLODE_TABLE_BYTES, "data",
     "explode: the decoding tables"},
    {"TUNE_EXPLODE_COPY_BITS", TUNE_EXPLODE_COPY_BITS ? 2ul << TUNE_EXPLODE_COPY_BITS : 0ul, "data",
     "explode: short copies in one lookup"},
    {"TUNE_INDEX_WINDOW", TUNE_INDEX_WINDOW * 16ul, "stack",
     "verification: index entries per read"},
    {"TUNE_RECORD_WINDOW", TUNE_RECORD_WINDOW * 509ul, "stack",
     "verification: basic records per read"},
    {"TUNE_RECORDS_PER_READ", TUNE_RECORDS_PER_READ * 509ul, "stack",
     "database scans: records per read"},
    {"TUNE_INLINE_TABLE", TUNE_INLINE_TABLE * 5ul, "stack",
     "verification: inline names known without a scan"},
    {"TUNE_COPY_BUFFER", TUNE_COPY_BUFFER * 3ul, "BSS",
     "file copy and comparison: bytes per DOS call"},
    {"TUNE_LINE_BUFFER", TUNE_LINE_BUFFER * 1ul, "stack", "line reader: bytes per DOS read"},
    {"TUNE_HEAP_SIZE", TUNE_HEAP_SIZE * 1ul, "heap",
     "explode work area, saved screens, open streams"},
};
#endif
