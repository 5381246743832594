// The walks over the local hard disks and over a directory tree that the
// Windows-directory search and the search for a good copy of a file share.
#pragma once
#include <cstdint>

#include "platform/pc.h"

// Called for each local hard disk with its root pattern ("D:\*.*"), the
// drive current. 1 ends the walk.
typedef int16_t (*DriveVisit)(const char* rootPattern, void* context);

// Drives C: up to LASTDRIVE - 1; A: and B: are never visited. A drive that
// cannot be made current does not exist; one whose truename begins with
// another letter is a substituted or redirected (network) drive and is
// left out, so no tree is visited twice. The drive current at entry is
// current again on return. 1 when a visit ended the walk.
int16_t WalkHardDisks(DriveVisit visit, void* context);

// Called for every entry of every directory the walk lists (files of any
// attributes, sub-directories, the volume label), with the pattern of the
// directory being listed ("C:\WINDOWS\*.*"). 1 ends the walk.
typedef int16_t (*EntryVisit)(const char* pattern, const DosFindData* entry, void* context);

// Depth first in the order DOS lists the entries, starting with the
// directory of pattern (which ends in \*.*): a sub-directory is entered the
// moment the walk has visited its entry, down to DOS_MAX_TREE_DEPTH levels
// below the root of the drive; a deeper one, or one whose pattern would not
// fit, is passed over. A search error ends the listing of that directory
// only. 1 when a visit ended the walk.
//
// The walk keeps one search record per level and one pattern for all of
// them in the data segment, not on the stack; one walk runs at a time (a
// walk started inside a visit answers 0).
int16_t WalkTree(const char* pattern, EntryVisit visit, void* context);
