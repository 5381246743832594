// The run's journal (journal.h): its records, the steps that write them,
// and the recovery that reads them at the next start.
//
// A record is one text line, fields separated by "|", closed by "*" and a
// checksum of the bytes before it: a line torn by a power cut fails its
// checksum and counts as never written. Every record is written, committed
// and its file closed before the change it announces is made.
#include "base/journal.h"

#include <cstdio>
#include <cstring>

#include "base/line_reader.h"
#include "base/name_rules.h"
#include "base/file_helpers.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

const char kJournalPath[] = "C:\\RESCUE.JNL";
// A journal being rewritten for the run that goes on after a recovery.
const char kCarriedPath[] = "C:\\RESCUE.JNW";
const char kVersion[] = "RJ1";
const char kIdentityFile[] = "EDISKCHK.DAT";
const uint8_t kAnyFile = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

}  // namespace

void (*TellFileSetAside)(const char* path, const char* aside) = nullptr;

namespace {

// The record being written or read; one at a time.
char Line[JOURNAL_LINE_SIZE];

// A number of the journal's text: decimal with an optional "-", or hex.
// end, when not null, gets the first character that is no digit.
long ParseNumber(const char* text, int base, const char** end = nullptr) {
  int negative = *text == '-';
  if (negative) ++text;
  unsigned long value = 0;
  for (;; ++text) {
    char c = FoldCase(*text);
    int digit = c >= '0' && c <= '9'                   ? c - '0'
                : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
    if (digit < 0) break;
    value = value * unsigned(base) + unsigned(digit);
  }
  if (end != nullptr) *end = text;
  return negative ? -long(value) : long(value);
}

// value as digits upper-case hex digits, NUL-terminated (the run time's
// formatting has no hex conversion).
void Hex(char* out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = "0123456789ABCDEF"[value & 15];
  out[digits] = '\0';
}

// name cut to a DOS name's 12 characters, into 13 bytes.
void CopyName(char* out, const char* name) {
  size_t length = strlen(name);
  if (length > 12) length = 12;
  memcpy(out, name, length);
  out[length] = '\0';
}

uint16_t Checksum(const char* text, size_t length) {
  uint16_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = uint16_t(sum * 31u + uint8_t(text[i]));
  return sum;
}

// Appends Line, closed by its checksum, to the journal at path and commits
// it. 1 when the record is on the disk.
int16_t WriteLineTo(const char* path) {
  size_t length = strlen(Line);
  if (length + 8 >= sizeof Line) return 0;
  char sum[5];
  Hex(sum, Checksum(Line, length), 4);
  snprintf(Line + length, sizeof Line - length, "*%s\r\n", sum);
  length = strlen(Line);
  int16_t handle = -1;
  if (DosOpen(path, OPEN_WRITE, &handle) != DOSERR_OK) return 0;
  int32_t end = 0;
  uint16_t done = 0;
  int16_t ok = DosSeek(handle, 0, SEEK_FROM_END, &end) == DOSERR_OK &&
               DosWrite(handle, Line, uint16_t(length), &done) == DOSERR_OK && done == length &&
               DosCommit(handle) == DOSERR_OK;
  if (DosClose(handle) != DOSERR_OK) ok = 0;
  return ok;
}

// The journal's header for the run: its identity, the directories it works
// on and the installation's identity file as it stands.
int16_t FormatHeader() {
  char identity[DOS_PATH_SIZE];
  FileState stamp = {0, 0, 0, 0, 0};
  if (BuildPath(identity, EDiskDir, kIdentityFile)) ReadFileState(identity, &stamp);
  char id[9];
  Hex(id, JournalId, 8);
  int length =
      snprintf(Line, sizeof Line, "%s|%s|%s|%s|%d|%ld|%u|%u", kVersion, id, WindowsDir, EDiskDir,
               stamp.exists, static_cast<long>(stamp.size), stamp.date, stamp.time);
  return length > 0 && size_t(length) < sizeof Line - 8;
}

// A new identity: the DOS clock as the new journal's directory entry shows
// it, mixed with the identity the program held before (a recovered run's).
void NewIdentity(const char* path) {
  FileState made;
  ReadFileState(path, &made);
  uint32_t clock = (uint32_t(made.date) << 16) | made.time;
  JournalId = clock ^ (JournalId * 2654435761u) ^ 0x5A17C0DEu;
}

// Creates the journal with its header; it must not exist yet.
int16_t CreateJournal(const char* path) {
  int16_t handle = -1;
  if (DosCreateNew(path, ATTR_NORMAL, &handle) != DOSERR_OK) return 0;
  if (DosClose(handle) != DOSERR_OK) return 0;
  NewIdentity(path);
  return FormatHeader() && WriteLineTo(path);
}

// The run's journal, made with the first record the run writes. 1 when
// it stands.
int16_t EnsureJournal() {
  // A journal the run made stays until the run ends it; one that is gone
  // all the same (deleted under the run) is made anew.
  if (JournalStarted && RtAccess(kJournalPath) == 0) return 1;
  if (!CreateJournal(kJournalPath)) return 0;
  JournalStarted = 1;
  return 1;
}

// Line (a record without its checksum, length characters) into the run's
// journal, which EnsureJournal has made.
int16_t AppendFormatted(int length) {
  return JournalStarted && length > 0 && size_t(length) < sizeof Line - 8 &&
         WriteLineTo(kJournalPath);
}

// A journal name: R, four hex digits of the run's identity, three of the
// step, and the extension.
void JournalName(int16_t number, const char* extension, char* name) {
  uint16_t id = uint16_t(JournalId ^ (JournalId >> 16));
  char digits[8];
  Hex(digits, id, 4);
  Hex(digits + 4, unsigned(number) & 0xFFFu, 3);
  snprintf(name, 13, "R%s.%s", digits, extension);
}

// path's folder (with its trailing backslash) followed by name.
int16_t BesidePath(const char* path, const char* name, char* out) {
  const char* slash = strrchr(path, '\\');
  size_t folder = slash != nullptr ? size_t(slash - path + 1) : 0;
  if (folder + strlen(name) >= DOS_PATH_SIZE) return 0;
  memmove(out, path, folder);
  strcpy(out + folder, name);
  return 1;
}

int16_t Matches(const FileState& a, const FileState& b) {
  return a.exists == b.exists &&
         (!a.exists || (a.size == b.size && a.date == b.date && a.time == b.time));
}

// Renames a file that may be read-only, which DOS refuses to rename: the
// bit is cleared for the rename and given back after it.
int16_t RenameKeeping(const char* from, const char* to) {
  uint8_t attributes = 0;
  if (DosGetAttributes(from, &attributes) != DOSERR_OK) return 0;
  if (attributes & ATTR_READONLY) DosSetAttributes(from, uint8_t(attributes & ~ATTR_READONLY));
  if (DosRename(from, to) != DOSERR_OK) {
    DosSetAttributes(from, attributes);
    return 0;
  }
  if (attributes & ATTR_READONLY) DosSetAttributes(to, attributes);
  return 1;
}

// A delete or rename of the journal's own files, made once more when it
// fails (a drive that did not answer once): what the journal names must
// not be left behind on a single failed call.
int16_t DeleteRetried(const char* path) {
  return ForceDeleteFile(path) || RtAccess(path) != 0 || ForceDeleteFile(path);
}

int16_t RenameKeepingRetried(const char* from, const char* to) {
  return RenameKeeping(from, to) || RenameKeeping(from, to);
}

void CloseStep(ReplaceStep* step) {
  if (!step->open) return;
  step->open = 0;
  AppendFormatted(snprintf(Line, sizeof Line, "Z|%d", step->number));
}

}  // namespace

int16_t ReadFileState(const char* path, FileState* state) {
  memset(state, 0, sizeof *state);
  DosFindData found;
  if (DosFindFirst(path, kAnyFile, &found) != DOSERR_OK) return 0;
  state->exists = 1;
  state->attributes = found.attributes;
  state->date = found.date;
  state->time = found.time;
  state->size = int32_t(found.size);
  return 1;
}

// ------------------------------------------------------------ names

int16_t ClaimName(const char* path, ClaimedName* claim) {
  claim->held = 0;
  claim->active = 0;
  claim->path = path;
  FileState present;
  ReadFileState(path, &present);
  if (!EnsureJournal()) return 0;
  claim->number = ++JournalSteps;
  JournalName(claim->number, "USR", claim->aside);
  char aside[DOS_PATH_SIZE];
  // A free name is recorded too: whatever a cut-off run left under it is
  // the run's own, and goes.
  if (!BesidePath(path, claim->aside, aside) ||
      !AppendFormatted(snprintf(Line, sizeof Line, "A|%d|%s|%s|%ld|%u|%u|%u|%d", claim->number,
                                path, aside, static_cast<long>(present.size), present.date,
                                present.time, present.attributes, present.exists)))
    return 0;
  claim->active = 1;
  claim->attributes = present.attributes;
  if (!present.exists) return 1;
  if (!RenameKeeping(path, aside)) {
    ReleaseName(claim);
    return 0;
  }
  claim->held = 1;
  claim->active = 1;
  ++UserFilesSetAside;
  if (TellFileSetAside != nullptr) TellFileSetAside(path, aside);
  return 1;
}

void ReleaseName(ClaimedName* claim) {
  if (!claim->active) return;
  claim->active = 0;
  char aside[DOS_PATH_SIZE];
  if (claim->held && BesidePath(claim->path, claim->aside, aside)) {
    // The user's file has its name again before the record says so: a run
    // cut off in between finds it in place, and leaves it.
    DeleteRetried(claim->path);  // what the run left under the name
    if (!RenameKeepingRetried(aside, claim->path)) {
      JournalUnsettled = 1;  // the next run puts it back
      return;
    }
    SetAttributesRetried(claim->path, claim->attributes);
    claim->held = 0;
  }
  AppendFormatted(snprintf(Line, sizeof Line, "a|%d", claim->number));
}

// ------------------------------------------------------------ steps

int16_t BeginReplace(ReplaceStep* step, const char* target, const char* work, const char* source,
                     uint8_t ownsWork) {
  step->open = 0;
  step->ownsWork = work == nullptr ? 1 : ownsWork;
  if (!EnsureJournal()) return 0;
  step->number = ++JournalSteps;
  JournalName(step->number, "OLD", step->kept);
  JournalName(step->number, "NEW", step->fresh);
  if (snprintf(step->target, sizeof step->target, "%s", target) >= int(sizeof step->target))
    return 0;
  if (work != nullptr) {
    if (snprintf(step->work, sizeof step->work, "%s", work) >= int(sizeof step->work)) return 0;
  } else if (!BesidePath(target, step->fresh, step->work)) {
    return 0;
  }
  ReadFileState(target, &step->before);
  if (!AppendFormatted(snprintf(Line, sizeof Line, "P|%d|%s|%s|%s|%s|%s|%d|%d|%ld|%u|%u|%u",
                                step->number, target, step->work, step->kept, step->fresh,
                                source != nullptr ? source : "", step->ownsWork,
                                step->before.exists, static_cast<long>(step->before.size),
                                step->before.date, step->before.time, step->before.attributes))) {
    // The record may have reached the disk all the same: it is ended.
    step->open = 1;
    CloseStep(step);
    return 0;
  }
  step->open = 1;
  return 1;
}

void AbandonReplace(ReplaceStep* step) {
  if (!step->open) return;
  if (step->ownsWork) ForceDeleteFile(step->work);
  CloseStep(step);
}

namespace {

// The announced work of a step whose new file is complete at ready: the
// target aside, the new file under its name, its attributes, the old one
// gone. 1 when the new file stands under the name.
int16_t CompleteReplace(const char* target, const char* ready, const char* kept, int16_t attributes,
                        StepMover mover, const ReplaceStep* step) {
  FileState now;
  int16_t setAside = 0;
  if (ReadFileState(target, &now)) {
    if (!RenameKeeping(target, kept)) return 0;
    setAside = 1;
  }
  int16_t arrived = mover != nullptr ? mover(step) : DosRename(ready, target) == DOSERR_OK;
  if (!arrived) {
    if (setAside && RtAccess(target) != 0) RenameKeeping(kept, target);
    return 0;
  }
  if (attributes != KEEP_ATTRIBUTES) SetAttributesRetried(target, uint8_t(attributes));
  if (setAside && !DeleteRetried(kept)) JournalUnsettled = 1;
  return 1;
}

}  // namespace

int16_t FinishReplace(ReplaceStep* step, int16_t attributes, StepMover mover) {
  if (!step->open) return 0;
  char kept[DOS_PATH_SIZE];
  char fresh[DOS_PATH_SIZE];
  FileState ready;
  if (!BesidePath(step->target, step->kept, kept) ||
      !BesidePath(step->target, step->fresh, fresh) || !ReadFileState(step->work, &ready)) {
    AbandonReplace(step);
    return 0;
  }
  const char* readyPath = step->work;
  if (MarksOpen && mover == nullptr && strcmp(step->work, fresh) != 0) {
    // Two marks may be written through the same fixed name (TMP.$$$ of
    // WIN.INI and of MEDICBOX.INI): each waits under its own.
    if (DosRename(step->work, fresh) != DOSERR_OK) {
      AbandonReplace(step);
      return 0;
    }
    readyPath = fresh;
  }
  if (!AppendFormatted(snprintf(Line, sizeof Line, "Q|%d|%s|%ld|%u|%u|%d", step->number, readyPath,
                                static_cast<long>(ready.size), ready.date, ready.time,
                                attributes))) {
    if (step->ownsWork) ForceDeleteFile(readyPath);
    CloseStep(step);
    return 0;
  }
  if (MarksOpen) {
    step->open = 0;  // settled by CommitMarks
    return 1;
  }
  int16_t done = CompleteReplace(step->target, readyPath, kept, attributes, mover, step);
  if (!done && step->ownsWork) ForceDeleteFile(readyPath);
  CloseStep(step);
  return done;
}

// ------------------------------------------------------------ recovery
// The records are read back in passes, one line at a time.

namespace {

enum : int16_t { FIELD_COUNT = 14 };

struct Record {
  char kind;
  int16_t count;
  char* field[FIELD_COUNT];  // field[0] is the kind
};

// Splits Line in place. 0 for a line whose checksum does not hold.
int16_t ParseLine(Record* record) {
  size_t length = strlen(Line);
  while (length > 0 && (Line[length - 1] == '\n' || Line[length - 1] == '\r')) --length;
  Line[length] = '\0';
  char* star = strrchr(Line, '*');
  if (star == nullptr || strlen(star) != 5) return 0;
  const char* end = nullptr;
  long sum = ParseNumber(star + 1, 16, &end);
  if (*end != '\0' || sum != long(Checksum(Line, size_t(star - Line)))) return 0;
  *star = '\0';
  record->count = 0;
  char* p = Line;
  while (record->count < FIELD_COUNT) {
    record->field[record->count++] = p;
    char* bar = strchr(p, '|');
    if (bar == nullptr) break;
    *bar = '\0';
    p = bar + 1;
  }
  record->kind = record->field[0][0];
  return 1;
}

long NumberField(const Record& r, int16_t i) {
  return i < r.count ? ParseNumber(r.field[i], 10) : 0;
}

FileState StateFields(const Record& r, int16_t first, uint8_t exists) {
  FileState state;
  state.exists = exists;
  state.size = int32_t(NumberField(r, first));
  state.date = uint16_t(NumberField(r, int16_t(first + 1)));
  state.time = uint16_t(NumberField(r, int16_t(first + 2)));
  state.attributes = uint8_t(NumberField(r, int16_t(first + 3)));
  return state;
}

struct Reader {
  int16_t handle;
  LineReader lines;
  uint8_t torn;   // a line failed its checksum
  uint8_t ended;  // the last line read had its line feed
};

int16_t OpenReader(Reader* reader, const char* path) {
  reader->torn = 0;
  if (DosOpen(path, OPEN_READ, &reader->handle) != DOSERR_OK) return 0;
  StartLineReader(&reader->lines, reader->handle);
  return 1;
}

// The next record that holds. A torn line can only be the journal's last:
// nothing after it was ever committed.
int16_t NextRecord(Reader* reader, Record* record) {
  if (reader->torn) return 0;
  uint16_t length = 0;
  if (ReadRawLine(Line, JOURNAL_LINE_SIZE - 1, &reader->lines, &length) != LINE_READ) return 0;
  reader->ended = length > 0 && Line[length - 1] == '\n';
  if (!ParseLine(record)) {
    reader->torn = 1;
    return 0;
  }
  return 1;
}

// What the first pass learns.
struct JournalShape {
  int16_t header;        // the first record is a header of this version
  int16_t groupAt;       // the first step number after G (0: no group)
  int16_t committed;     // M seen
  int16_t abandoned;     // X seen
  int16_t restart;       // N seen
  int16_t laterRecords;  // something follows a torn line
  int16_t unstarted;     // empty, or only a header cut off while written
};

void ReadShape(const char* path, JournalShape* shape) {
  memset(shape, 0, sizeof *shape);
  Reader reader;
  if (!OpenReader(&reader, path)) return;
  int32_t size = 0;
  if (DosSeek(reader.handle, 0, SEEK_FROM_END, &size) == DOSERR_OK && size == 0)
    shape->unstarted = 1;
  DosSeek(reader.handle, 0, SEEK_FROM_START, &size);
  Record r;
  int16_t first = 1;
  int16_t lastStep = 0;
  while (NextRecord(&reader, &r)) {
    if (first) {
      shape->header = strcmp(r.field[0], kVersion) == 0 && r.count >= 8;
      first = 0;
      continue;
    }
    switch (r.kind) {
      case 'P':
        lastStep = int16_t(NumberField(r, 1));
        break;
      case 'G':
        shape->groupAt = int16_t(lastStep + 1);
        break;
      case 'M':
        shape->committed = 1;
        break;
      case 'X':
        shape->abandoned = 1;
        break;
      case 'N':
        shape->restart = 1;
        break;
      default:
        break;
    }
  }
  // A header cut off while it was written: one line, without its line
  // feed, that begins as a header does.
  if (reader.torn && first && !reader.ended && strncmp(Line, kVersion, 3) == 0)
    shape->unstarted = 1;
  if (reader.torn) {
    while (ReadRawLine(Line, JOURNAL_LINE_SIZE - 1, &reader.lines) == LINE_READ)
      if (Line[0] != '\r' && Line[0] != '\n') shape->laterRecords = 1;
  }
  DosClose(reader.handle);
}

// One step as its records describe it.
struct StepRecord {
  int16_t number;
  char target[DOS_PATH_SIZE];
  char work[DOS_PATH_SIZE];
  char kept[13];
  char fresh[13];
  uint8_t backup;  // a backup: the source's bytes into a slot
  uint8_t ownsWork;
  uint16_t sourceSum;
  FileState before;
  uint8_t ready;         // Q seen
  uint8_t readyIsFresh;  // the new file waits under the fresh name
  FileState readyState;
  int16_t attributes;
};

uint16_t PathSum(const char* path) {
  uint16_t sum = 0;
  for (; *path; ++path) sum = uint16_t(sum * 31u + uint8_t(FoldCase(*path)));
  return sum;
}

const char* NameOf(const char* path) {
  const char* slash = strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

void TakeStep(const Record& r, StepRecord* s) {
  memset(s, 0, sizeof *s);
  s->number = int16_t(NumberField(r, 1));
  snprintf(s->target, sizeof s->target, "%s", r.field[2]);
  snprintf(s->work, sizeof s->work, "%s", r.field[3]);
  CopyName(s->kept, r.field[4]);
  CopyName(s->fresh, r.field[5]);
  s->backup = r.field[6][0] != '\0';
  s->sourceSum = PathSum(r.field[6]);
  s->ownsWork = uint8_t(NumberField(r, 7));
  s->before = StateFields(r, 9, uint8_t(NumberField(r, 8)));
}

void TakeReady(const Record& r, StepRecord* s) {
  s->ready = 1;
  s->readyIsFresh = strcmp(r.field[2], s->work) != 0;
  s->readyState = StateFields(r, 3, 1);
  s->attributes = int16_t(NumberField(r, 6));
}

// The step's file paths: kept, fresh and ready, beside the target.
struct StepPaths {
  char kept[DOS_PATH_SIZE];
  char fresh[DOS_PATH_SIZE];
  const char* ready;
};

int16_t PathsOf(const StepRecord& s, StepPaths* p) {
  if (!BesidePath(s.target, s.kept, p->kept) || !BesidePath(s.target, s.fresh, p->fresh)) return 0;
  p->ready = s.readyIsFresh ? p->fresh : s.work;
  return 1;
}

// How a step that may be open is settled, judged from the files it names.
enum Settle { SETTLE_UNDO, SETTLE_COMPLETE, SETTLE_UNEXPLAINED };

// forward: the step is completed when its new file is whole (Q).
Settle JudgeStep(const StepRecord& s, int16_t forward, const StepPaths& p) {
  FileState target, kept, ready;
  ReadFileState(s.target, &target);
  ReadFileState(p.kept, &kept);
  if (kept.exists && !Matches(kept, s.before)) return SETTLE_UNEXPLAINED;
  if (!s.ready || !forward) {
    // The target was never set aside: it stands as it was.
    if (kept.exists) return SETTLE_UNEXPLAINED;
    return Matches(target, s.before) ? SETTLE_UNDO : SETTLE_UNEXPLAINED;
  }
  ReadFileState(p.ready, &ready);
  if (ready.exists) {
    if (!Matches(ready, s.readyState)) return SETTLE_UNEXPLAINED;
    if (target.exists && !Matches(target, s.before)) return SETTLE_UNEXPLAINED;
    return SETTLE_COMPLETE;
  }
  // The new file has taken the name; the old one may still be beside it.
  return Matches(target, s.readyState) ? SETTLE_COMPLETE : SETTLE_UNEXPLAINED;
}

// Only what the step wrote goes: a work file it brought in stays.
void UndoStep(const StepRecord& s, const StepPaths& p) {
  if (s.ready) {
    if (s.readyIsFresh || s.ownsWork) ForceDeleteFile(p.ready);
    return;
  }
  if (s.ownsWork) ForceDeleteFile(s.work);
  if (strcmp(p.fresh, s.work) != 0) ForceDeleteFile(p.fresh);
}

// 1 when the new file stands under the target's name afterwards.
int16_t CompleteStep(const StepRecord& s, const StepPaths& p) {
  if (RtAccess(p.ready) == 0 &&
      !CompleteReplace(s.target, p.ready, p.kept, s.attributes, nullptr, nullptr))
    return 0;
  if (s.attributes != KEEP_ATTRIBUTES) SetAttributesRetried(s.target, uint8_t(s.attributes));
  if (RtAccess(p.kept) == 0) ForceDeleteFile(p.kept);
  FileState now;
  ReadFileState(s.target, &now);
  return Matches(now, s.readyState);
}

// A claim whose file is still aside.
struct ClaimRecord {
  int16_t number;
  char path[DOS_PATH_SIZE];
  char aside[DOS_PATH_SIZE];
  FileState state;
};

enum : int16_t { MAX_OPEN_CLAIMS = 4, MAX_CHANGED = 16 };

// Pass two (act 0) checks that the journal describes this machine: every
// file its open steps, its marks and its claims name stands as the journal
// explains, and every file its finished steps wrote still holds what they
// wrote, unless a later step of the journal replaced it again. Pass three
// (act 1) settles them.
struct Settling {
  uint8_t act;
  uint8_t recovering;  // a journal of an earlier run, not the marks of this one
  int16_t explained;
  int16_t settled;
  int16_t failed;
  ClaimRecord claims[MAX_OPEN_CLAIMS];
  int16_t claimCount;
  uint16_t changed[MAX_CHANGED];  // targets no longer as a finished step left them
  int16_t changedCount;
};

void NoteKeptBackup(const StepRecord& s) {
  if (KeptBackupCount >= MAX_KEPT_BACKUPS) return;
  FileState slot;
  ReadFileState(s.target, &slot);
  if (!Matches(slot, s.readyState)) return;  // the slot does not hold what it wrote
  CopyName(KeptBackups[KeptBackupCount].slot, NameOf(s.target));
  KeptBackups[KeptBackupCount].sourceSum = s.sourceSum;
  ++KeptBackupCount;
}

void ForgetChanged(Settling* g, uint16_t sum) {
  for (int16_t i = 0; i < g->changedCount; ++i)
    if (g->changed[i] == sum) g->changed[i--] = g->changed[--g->changedCount];
}

// A step whose Z was written has ended: what it wrote must still stand,
// until a later step of the same file explains the change; a backup it
// made is kept.
void SettleClosed(Settling* g, const StepRecord& s) {
  FileState now;
  ReadFileState(s.target, &now);
  if (s.ready && !Matches(now, s.readyState) && !Matches(now, s.before) &&
      g->changedCount < MAX_CHANGED)
    g->changed[g->changedCount++] = PathSum(s.target);
  if (g->act && g->recovering && s.backup && s.ready) NoteKeptBackup(s);
}

// A step without Z: cut off, or one of the marks waiting for M.
void SettleOpen(Settling* g, const StepRecord& s, const JournalShape& shape) {
  int16_t inGroup = shape.groupAt && s.number >= shape.groupAt;
  StepPaths p;
  if (!PathsOf(s, &p)) {
    g->explained = 0;
    return;
  }
  if (inGroup && shape.abandoned) {
    if (g->act) UndoStep(s, p);  // marks given up
    return;
  }
  Settle how = JudgeStep(s, inGroup ? shape.committed : 1, p);
  if (how == SETTLE_UNEXPLAINED) g->explained = 0;
  if (!g->act) return;
  if (how == SETTLE_UNDO) UndoStep(s, p);
  if (how == SETTLE_COMPLETE) {
    if (!CompleteStep(s, p))
      ++g->failed;
    else if (g->recovering && s.backup)
      NoteKeptBackup(s);
  }
  if (how == SETTLE_UNEXPLAINED) ++g->failed;
  ++g->settled;
}

// The marker of the marks: made or deleted once they are due.
void SettleMarker(Settling* g, const Record& r, const JournalShape& shape) {
  if (!shape.committed || shape.abandoned || !g->act || r.count < 2) return;
  if (r.kind == 'D') {
    if (RtAccess(r.field[1]) == 0 && !ForceDeleteFile(r.field[1])) ++g->failed;
  } else if (RtAccess(r.field[1]) != 0) {
    int16_t handle = -1;
    if (DosCreate(r.field[1], ATTR_NORMAL, &handle) == DOSERR_OK)
      DosClose(handle);
    else
      ++g->failed;
  }
}

void KeepCarried(const Record& r) {
  if (r.count < 3 || KeptBackupCount >= MAX_KEPT_BACKUPS) return;
  CopyName(KeptBackups[KeptBackupCount].slot, r.field[1]);
  KeptBackups[KeptBackupCount].sourceSum = uint16_t(ParseNumber(r.field[2], 16));
  ++KeptBackupCount;
}

// The header names the machine: its Windows directory holds WIN.COM and
// the installation's identity file stands as it stood.
int16_t HeaderMatches(const Record& r) {
  char path[DOS_PATH_SIZE];
  FileState stamp;
  FileState recorded = StateFields(r, 5, uint8_t(NumberField(r, 4)));
  if (!BuildPath(path, r.field[2], "WIN.COM") || RtAccess(path) != 0) return 0;
  if (!BuildPath(path, r.field[3], kIdentityFile)) return 0;
  ReadFileState(path, &stamp);
  return Matches(stamp, recorded);
}

void TakeHeader(const Record& r) {
  JournalId = uint32_t(ParseNumber(r.field[1], 16));
  snprintf(WindowsDir, sizeof WindowsDir, "%s", r.field[2]);
  snprintf(EDiskDir, sizeof EDiskDir, "%s", r.field[3]);
}

void TakeClaim(const Record& r, ClaimRecord* c) {
  c->number = int16_t(NumberField(r, 1));
  snprintf(c->path, sizeof c->path, "%s", r.field[2]);
  snprintf(c->aside, sizeof c->aside, "%s", r.field[3]);
  c->state = StateFields(r, 4, uint8_t(NumberField(r, 8)));
}

void DropClaim(Settling* g, int16_t number) {
  for (int16_t i = 0; i < g->claimCount; ++i)
    if (g->claims[i].number == number) {
      for (int16_t j = i; j + 1 < g->claimCount; ++j) g->claims[j] = g->claims[j + 1];
      --g->claimCount;
      return;
    }
}

// Files set aside from fixed names come back last, newest first, once the
// steps that wrote under those names are settled.
void SettleClaims(Settling* g) {
  for (int16_t i = int16_t(g->claimCount - 1); i >= 0; --i) {
    const ClaimRecord& c = g->claims[i];
    FileState aside;
    ReadFileState(c.aside, &aside);
    // A file that stood under the name is aside, or, cut off before it was
    // moved, still under its name.
    FileState under;
    if (c.state.exists && !Matches(aside, c.state)) {
      if (!aside.exists && ReadFileState(c.path, &under) && Matches(under, c.state)) {
        // Cut off before it was moved: only its read-only bit may be gone.
        if (g->act && under.attributes != c.state.attributes)
          SetAttributesRetried(c.path, c.state.attributes);
        continue;
      }
      g->explained = 0;
      continue;
    }
    if (!g->act) continue;
    if (RtAccess(c.path) == 0) ForceDeleteFile(c.path);  // the run's own
    if (!c.state.exists) continue;
    if (RenameKeeping(c.aside, c.path)) {
      SetAttributesRetried(c.path, c.state.attributes);
      ++g->settled;
    } else {
      ++g->failed;
    }
  }
}

enum : int16_t { MAX_IN_FLIGHT = 4 };

// The steps begun and not yet ended as a pass reads them: a step may begin
// inside another (the backup inside a restore), and the marks wait for M.
struct InFlight {
  StepRecord step[MAX_IN_FLIGHT];
  int16_t count;
};

StepRecord* FindInFlight(InFlight* f, long number) {
  for (int16_t i = 0; i < f->count; ++i)
    if (f->step[i].number == number) return &f->step[i];
  return nullptr;
}

void Land(InFlight* f, StepRecord* s) {
  int16_t i = int16_t(s - f->step);
  for (; i + 1 < f->count; ++i) f->step[i] = f->step[i + 1];
  --f->count;
}

// One pass over the journal: a step is judged when its Z comes, or, open,
// at the end, the newest first.
void SettlePass(const char* path, const JournalShape& shape, Settling* g) {
  Reader reader;
  if (!OpenReader(&reader, path)) {
    g->explained = 0;
    return;
  }
  Record r;
  InFlight flight;
  flight.count = 0;
  int16_t first = 1;
  while (NextRecord(&reader, &r)) {
    if (first) {
      first = 0;
      if (g->recovering) {
        if (!HeaderMatches(r)) g->explained = 0;
        if (g->act) TakeHeader(r);
      }
      continue;
    }
    StepRecord* own = FindInFlight(&flight, NumberField(r, 1));
    if (r.kind == 'P' && r.count >= 13) {
      ForgetChanged(g, PathSum(r.field[2]));
      if (flight.count == MAX_IN_FLIGHT) {
        g->explained = 0;
        continue;
      }
      TakeStep(r, &flight.step[flight.count++]);
    } else if (r.kind == 'Q' && r.count >= 7 && own != nullptr) {
      TakeReady(r, own);
    } else if (r.kind == 'Z' && own != nullptr) {
      SettleClosed(g, *own);
      Land(&flight, own);
    } else if (r.kind == 'A' && r.count >= 9 && g->claimCount < MAX_OPEN_CLAIMS) {
      TakeClaim(r, &g->claims[g->claimCount++]);
    } else if (r.kind == 'a') {
      // The name went back to its owner: a step that wrote under it and
      // never ended owns nothing there any more.
      for (int16_t i = 0; i < g->claimCount; ++i)
        if (g->claims[i].number == NumberField(r, 1))
          for (int16_t j = 0; j < flight.count; ++j)
            if (SameTextIgnoringCase(flight.step[j].work, g->claims[i].path))
              flight.step[j].ownsWork = 0;
      DropClaim(g, int16_t(NumberField(r, 1)));
    } else if (r.kind == 'D' || r.kind == 'C') {
      SettleMarker(g, r, shape);
    } else if (r.kind == 'K' && g->act && g->recovering) {
      KeepCarried(r);
    }
  }
  DosClose(reader.handle);
  for (int16_t i = int16_t(flight.count - 1); i >= 0; --i) SettleOpen(g, flight.step[i], shape);
  if (g->recovering) SettleClaims(g);
  if (g->changedCount > 0) g->explained = 0;
}

// A journal that does not describe this machine is kept under the first
// free name C:\RESCUE.J00 to J99, and nothing it names is touched.
void KeepAside(const char* path) {
  for (int16_t i = 0; i < 100; ++i) {
    snprintf(RecoveryAsideName, sizeof RecoveryAsideName, "C:\\RESCUE.J%02d", i);
    if (DosRename(path, RecoveryAsideName) == DOSERR_OK) return;
    if (RtAccess(RecoveryAsideName) != 0 && DosRename(path, RecoveryAsideName) == DOSERR_OK) return;
  }
  RecoveryAsideName[0] = '\0';
}

// What the run that goes on must still know of the one that was cut off:
// that its marks are due, and which backups hold the older bytes. It is
// written whole under a name of its own before the old journal goes.
int16_t CarryOver() {
  ForceDeleteFile(kCarriedPath);
  if (!CreateJournal(kCarriedPath)) return 0;
  if (RestartCarried) {
    snprintf(Line, sizeof Line, "N");
    if (!WriteLineTo(kCarriedPath)) return 0;
  }
  for (int16_t i = 0; i < KeptBackupCount; ++i) {
    char sum[5];
    Hex(sum, KeptBackups[i].sourceSum, 4);
    snprintf(Line, sizeof Line, "K|%s|%s", KeptBackups[i].slot, sum);
    if (!WriteLineTo(kCarriedPath)) return 0;
  }
  return 1;
}

void StartSettling(Settling* g, uint8_t act, uint8_t recovering) {
  memset(g, 0, sizeof *g);
  g->act = act;
  g->recovering = recovering;
  g->explained = 1;
}

// 1 when the journal at path was this machine's and is settled.
int16_t SettleJournal(const char* path) {
  JournalShape shape;
  ReadShape(path, &shape);
  if (shape.unstarted) {
    // Cut off while the journal itself was made: nothing was changed.
    ForceDeleteFile(path);
    return 0;
  }
  Settling g;
  StartSettling(&g, 0, 1);
  if (!shape.header || shape.laterRecords) g.explained = 0;
  if (g.explained) SettlePass(path, shape, &g);
  if (!g.explained) {
    KeepAside(path);
    RecoveryResult = RECOVERY_FOREIGN;
    return 0;
  }
  StartSettling(&g, 1, 1);
  SettlePass(path, shape, &g);
  RecoveredSteps = g.settled;
  RecoveryFailures = g.failed;
  int16_t marksMade = shape.committed && !shape.abandoned;
  RestartCarried = shape.restart && !marksMade;
  if (marksMade) KeptBackupCount = 0;  // that run is complete
  RecoveryResult = marksMade ? RECOVERY_FINISHED : RECOVERY_DONE;
  return 1;
}

}  // namespace

void RecoverJournal() {
  RecoveryResult = RECOVERY_NONE;
  const char* path = kJournalPath;
  if (RtAccess(path) != 0) {
    // Cut off between the two names of a carried journal.
    if (RtAccess(kCarriedPath) != 0) return;
    path = kCarriedPath;
  }
  if (!SettleJournal(path)) return;
  if (RecoveryFailures > 0) {
    // Something it names could not be put right: the journal stays for the
    // next run, and this one changes nothing more.
    WindowsDir[0] = '\0';
    EDiskDir[0] = '\0';
    return;
  }
  // The directories of the journal's header serve the carried journal's
  // header; the run finds its own.
  if (!RestartCarried && KeptBackupCount == 0) {
    ForceDeleteFile(path);
  } else if (path == kCarriedPath || CarryOver()) {
    if (path == kJournalPath) ForceDeleteFile(kJournalPath);
    if (DosRename(kCarriedPath, kJournalPath) == DOSERR_OK) JournalStarted = 1;
  }
  WindowsDir[0] = '\0';
  EDiskDir[0] = '\0';
}

int16_t BackupKept(const char* slot, const char* source) {
  const char* name = NameOf(slot);
  uint16_t sum = PathSum(source);
  for (int16_t i = 0; i < KeptBackupCount; ++i)
    if (SameTextIgnoringCase(KeptBackups[i].slot, name) && KeptBackups[i].sourceSum == sum)
      return RtAccess(slot) == 0;
  return 0;
}

// ------------------------------------------------------------ marks

void BeginMarks() {
  MarksOpen = EnsureJournal() && AppendFormatted(snprintf(Line, sizeof Line, "G")) ? 1 : 0;
  MarksPrepared = MarksOpen;
}

void MarkerWithMarks(const char* path, int16_t make) {
  if (!MarksOpen) return;
  if (!AppendFormatted(snprintf(Line, sizeof Line, "%c|%s", make ? 'C' : 'D', path)))
    MarksPrepared = 0;
}

int16_t CommitMarks(int16_t prepared) {
  if (!MarksOpen) return 0;
  MarksOpen = 0;
  int16_t due = prepared && MarksPrepared && AppendFormatted(snprintf(Line, sizeof Line, "M"));
  // Due: every mark takes its name. Not: none does, and what was written
  // for them goes.
  if (!due) AppendFormatted(snprintf(Line, sizeof Line, "X"));
  JournalShape shape;
  ReadShape(kJournalPath, &shape);
  if (!due) shape.abandoned = 1;
  Settling g;
  StartSettling(&g, 1, 0);
  SettlePass(kJournalPath, shape, &g);
  return due && g.failed == 0;
}

void JournalNoteRestart() {
  if (RestartNoted || !EnsureJournal()) return;
  if (AppendFormatted(snprintf(Line, sizeof Line, "N"))) RestartNoted = 1;
}

void EndJournal() {
  // A file the run could not give back its name (or a kept copy it could
  // not delete) is the next run's to settle: the journal stays.
  if (!JournalStarted || JournalUnsettled) return;
  if (DeleteRetried(kJournalPath)) JournalStarted = 0;
}
