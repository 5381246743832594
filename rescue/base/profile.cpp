// Profile (INI) files as raw lines (line_reader.h): the reader of one entry
// line of a section, and the three rewrites that drop, insert or replace one
// line of a section by copying the file through TMP.$$$ in its own
// directory. A rewrite copies the lines it keeps byte for byte, NUL bytes
// included, and a replace is one rewrite: the file is never left with the
// old line dropped and the new one missing.
#include "base/profile.h"

#include <cstdio>
#include <cstring>

#include "base/line_reader.h"
#include "base/name_rules.h"
#include "base/replace_file.h"
#include "platform/pc.h"

namespace {

// The perror line of a failed profile open: "open failed : <message>".
void ReportOpenFailure(uint16_t error) {
  char text[128];
  snprintf(text, sizeof text, "open failed : %s\n", RtErrorText(error));
  RtPutStderr(text);
}

// One rewrite in progress: the file, TMP.$$$ receiving the new content (a
// file of that name that is not the run's set aside meanwhile), the
// journal step that puts it in the file's place, and whether every line
// reached it.
struct Rewrite {
  char directory[DOS_PATH_SIZE];
  char path[DOS_PATH_SIZE];
  char tempPath[DOS_PATH_SIZE];
  FixedNameStep temp;
  int16_t source;
  LineReader lines;  // of source
  int16_t tempHandle;
  int16_t copyFailed;
};

// Opens the file and creates TMP.$$$ beside it, as a journal step. 0, with
// nothing left open and nothing changed, when either fails or a path
// would not fit.
int16_t BeginRewrite(Rewrite* rewrite, const char* directory, const char* fileName) {
  rewrite->copyFailed = 0;
  rewrite->temp.claim.active = 0;
  rewrite->temp.step.open = 0;
  char* tempPath = rewrite->tempPath;
  if (snprintf(rewrite->directory, DOS_PATH_SIZE, "%s", directory) >= DOS_PATH_SIZE) return 0;
  if (!BuildPath(rewrite->path, directory, fileName)) return 0;
  if (!BuildPath(tempPath, directory, "TMP.$$$")) return 0;
  if (DosOpen(rewrite->path, OPEN_READ, &rewrite->source) != DOSERR_OK) return 0;
  StartLineReader(&rewrite->lines, rewrite->source);
  if (!BeginAtFixedName(&rewrite->temp, rewrite->path, tempPath)) {
    DosClose(rewrite->source);
    return 0;
  }
  if (DosCreate(tempPath, ATTR_NORMAL, &rewrite->tempHandle) != DOSERR_OK) {
    FinishAtFixedName(&rewrite->temp, 0, KEEP_ATTRIBUTES, nullptr);
    DosClose(rewrite->source);
    return 0;
  }
  return 1;
}

void CopyText(Rewrite* rewrite, const char* text) {
  if (!rewrite->copyFailed && !WriteText(text, rewrite->tempHandle)) rewrite->copyFailed = 1;
}

// A line of the file as it was read: length bytes, whatever they hold.
void CopyLine(Rewrite* rewrite, const char* line, uint16_t length) {
  if (!rewrite->copyFailed && !WriteBytes(line, length, rewrite->tempHandle))
    rewrite->copyFailed = 1;
}

// Reads the next line of the file and its length; a read error marks the
// copy as failed.
int16_t NextLine(Rewrite* rewrite, char* line, uint16_t* length) {
  int16_t status = ReadRawLine(line, LINE_SIZE, &rewrite->lines, length);
  if (status == LINE_ERROR) rewrite->copyFailed = 1;
  return status == LINE_READ;
}

// Closes both files. 1 when TMP.$$$ holds the complete new content.
int16_t EndCopy(Rewrite* rewrite) {
  DosClose(rewrite->source);
  if (DosClose(rewrite->tempHandle) != DOSERR_OK) rewrite->copyFailed = 1;
  return !rewrite->copyFailed;
}

// A rewrite that changes nothing, or whose copy is incomplete, never
// replaces the file, and its TMP.$$$ is removed rather than left behind in
// the Windows directory.
void AbandonRewrite(Rewrite* rewrite) {
  FinishAtFixedName(&rewrite->temp, 0, KEEP_ATTRIBUTES, nullptr);
}

// Puts TMP.$$$ in the file's place (FinishReplace): the file is kept under
// the step's kept name until TMP.$$$ carries its name, and gets it back
// when that fails, so at no point is the content under neither name; a run
// cut off in between leaves the next run the journal to settle it by. The
// new file has normal attributes: read-only, hidden and system are not
// carried over.
int16_t ReplaceWithRewrite(Rewrite* rewrite) {
  return FinishAtFixedName(&rewrite->temp, 1, KEEP_ATTRIBUTES, nullptr);
}

// Ends the copy and decides: an incomplete copy never replaces the file,
// nor does one that changed nothing (0 for both).
int16_t FinishRewrite(Rewrite* rewrite, int16_t changed) {
  if (!EndCopy(rewrite) || !changed) {
    AbandonRewrite(rewrite);
    return 0;
  }
  return ReplaceWithRewrite(rewrite);
}

// The line break put between a header that ends the file without one and
// the text inserted after it: the terminator the caller gave the text.
void BreakAfterLastLine(Rewrite* rewrite, const char* line, uint16_t lineLength, const char* text) {
  if (lineLength > 0 && line[lineLength - 1] == '\n') return;
  if (lineLength > 0 && line[lineLength - 1] == '\r') {
    CopyText(rewrite, "\n");
    return;
  }
  size_t textLength = strlen(text);
  int16_t crlf = textLength >= 2 && text[textLength - 2] == '\r' && text[textLength - 1] == '\n';
  CopyText(rewrite, crlf ? "\r\n" : "\n");
}

}  // namespace

// Only the first header that matches is searched; the next line beginning
// with "[" ends the section. A path too long for its buffer is reported as
// the missing file it would be.
int16_t ProfileGetLine(const char* directory, const char* fileName, const char* section,
                       const char* key, char* destination, int16_t destinationSize) {
  char path[DOS_PATH_SIZE];
  int16_t handle = -1;
  uint16_t error = DOSERR_FILE_NOT_FOUND;
  if (!BuildPath(path, directory, fileName) ||
      (error = DosOpen(path, OPEN_READ, &handle)) != DOSERR_OK) {
    ReportOpenFailure(error);
    return 0;
  }
  char line[LINE_SIZE + 1];
  int16_t inSection = 0;
  int16_t found = 0;
  LineReader lines;
  StartLineReader(&lines, handle);
  while (ReadLine(line, LINE_SIZE, &lines)) {
    if (!inSection) {
      inSection = BeginsWithIgnoringCase(line, section);
      continue;
    }
    if (BeginsWithIgnoringCase(line, key)) {
      if (destinationSize > 0) {
        strncpy(destination, line, size_t(destinationSize - 1));
        destination[destinationSize - 1] = '\0';
      }
      found = 1;
      break;
    }
    if (line[0] == '[') break;
  }
  DosClose(handle);
  return found;
}

namespace {

// One copy of the file. In every section of that name the lines equal to
// drop (ignoring case; none when null) are left out: a header line that
// matches enters the section again, including one that directly ends a
// section of the same name. insert becomes the first line of the first
// section of that name; a header that is the file's last line
// without a line feed gets one before it, so that it does not run on in the
// header's line. The lines compare as text up to a NUL of their own; they
// are copied whole. 1 when insert went in (the section was there).
int16_t EditSection(Rewrite* rewrite, const char* section, const char* drop, const char* insert) {
  char line[LINE_SIZE + 1];
  uint16_t length = 0;
  int16_t inSection = 0;
  int16_t inserted = 0;
  while (NextLine(rewrite, line, &length)) {
    if (drop != nullptr && inSection && SameTextIgnoringCase(line, drop)) continue;
    if (!inSection || line[0] == '[') inSection = BeginsWithIgnoringCase(line, section);
    CopyLine(rewrite, line, length);
    if (inserted || !BeginsWithIgnoringCase(line, section)) continue;
    BreakAfterLastLine(rewrite, line, length, insert);
    CopyText(rewrite, insert);
    inserted = 1;
  }
  return inserted;
}

// One rewrite with EditSection. The file changes only when the line went
// in; otherwise it stays as it was (0).
int16_t EditFile(const char* directory, const char* fileName, const char* section, const char* drop,
                 const char* insert) {
  Rewrite rewrite;
  if (!BeginRewrite(&rewrite, directory, fileName)) return 0;
  int16_t inserted = EditSection(&rewrite, section, drop, insert);
  return FinishRewrite(&rewrite, inserted);
}

}  // namespace

int16_t ProfileInsertLine(const char* directory, const char* fileName, const char* section,
                          const char* text) {
  return EditFile(directory, fileName, section, nullptr, text);
}

// The old line goes and the new one takes the first place of the section in
// the same copy. Without the section nothing is written (0).
int16_t ProfileReplaceLine(const char* directory, const char* fileName, const char* section,
                           const char* oldLine, const char* newLine) {
  return EditFile(directory, fileName, section, oldLine, newLine);
}

// Blanks only (character 32); tabs stay.
void TrimLeadingSpaces(char* text) {
  size_t blanks = 0;
  while (text[blanks] == ' ') ++blanks;
  if (blanks > 0) memmove(text, text + blanks, strlen(text + blanks) + 1);
}
