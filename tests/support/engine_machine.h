// Shared pieces of the engine tests: a small machine with an installation on
// C: (C:\WINDOWS, the product in C:\MEDIC with the real message file), a
// setup CD in E: whose cabinets the tests write with libgcab, databases and
// a fingerprint index made by the product-side writers, and the start state
// of every global the engine reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_support.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "console/screen.h"
#include "engine/cabinets.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "engine/verify.h"
#include "mkmachine/cabinet.h"
#include "mkmachine/formats.h"
#include "base/state.h"
#include "support/source_tree.h"
#include "support/start_state.h"
#include "support/temp_machine.h"

namespace engine_test {

using mkmachine::CabMember;
using mkmachine::FileRecord;

inline const char* kProductDir = "C:\\MEDIC";
inline const char* kEDiskDir = "C:\\MEDIC\\EDISK";
inline const char* kWindowsDir = "C:\\WINDOWS";
inline const char* kSystemDir = "C:\\WINDOWS\\SYSTEM";
inline const char* kCabDir = "E:\\WIN95";

// Distinct content of a given size, the same for the same seed.
inline std::string Content(const std::string& seed, size_t size = 2048) {
  std::string out(size, '\0');
  uint32_t state = 2166136261u;
  for (char c : seed) state = (state ^ uint8_t(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = char(state >> 16);
  }
  return out;
}

// A short stand-in for a file's bytes in test messages: its length and a
// hash of every byte.
inline std::string Brief(const std::string& content) {
  uint32_t hash = 2166136261u;
  for (char c : content) hash = (hash ^ uint8_t(c)) * 16777619u;
  char text[40];
  snprintf(text, sizeof text, "%zu bytes #%08X", content.size(),
           unsigned(hash));
  return text;
}

inline uint32_t Print(const std::string& content) {
  return mkmachine::FingerprintOfBytes(content);
}

// The message file of the source tree (the real catalogue).
inline std::string MessageFile() {
  std::string text = ShippedMessageFile();
  if (text.empty()) ADD_FAILURE() << "rescue/data/STRINGRC.DAT not found";
  return text;
}

// The state a fresh program has after start-up on an engine machine: the
// start state of the directories given, with the setup CD in E:.
inline void ResetEngineState(const std::string& windowsDir = kWindowsDir,
                             const std::string& productDir = kProductDir) {
  SetStartState(windowsDir, productDir);
  SetupDrive = 'E';
}

// Use for the engine and the cabinets in-process, on databases, an index
// and CD cabinets built from the records the test adds.
class EngineMachine {
 public:
  EngineMachine() {
    m.Drive('E', "cd", "cdrom");
    m.Set("programs", "EXTRACT", "extract");
    m.WriteFile(std::string(kEDiskDir) + "\\STRINGRC.DAT", MessageFile());
    m.MakeDirectory(std::string(kEDiskDir) + "\\BACKUP");
    m.MakeDirectory("C:\\TMP");
    m.WriteFile("C:\\WINDOWS\\WIN.COM", "MZ");
    m.MakeDirectory(kSystemDir);
    m.WriteFile(std::string(kCabDir) + "\\EXTRACT.EXE", "MZ");
  }

  // The marker cabinet WIN95_03.CAB in the CD's setup folder, so that the
  // setup files are found there.
  void PutSetupCabinet() {
    Cabinet("E:\\WIN95\\WIN95_03.CAB", {{"OTHER.DLL", Content("o")}});
  }

  // A message file without entry id (its line renumbered to 999).
  void DropMessage(int id) {
    std::string catalogue = MessageFile();
    size_t at = catalogue.find("\n" + std::to_string(id) + "=");
    ASSERT_NE(at, std::string::npos) << id;
    catalogue.replace(at + 1, std::to_string(id).size(), "999");
    m.WriteFile(std::string(kEDiskDir) + "\\STRINGRC.DAT", catalogue);
  }

  // A basic record of kind with its index entry; the file is written to
  // its directory unless content is empty.
  FileRecord& Add(int kind, const std::string& name, const std::string& content,
                  uint32_t fingerprint,
                  int8_t location = mkmachine::LOC_SYSTEM) {
    FileRecord record;
    record.name = name;
    record.location = location;
    basic[kind].push_back(record);
    index.basic[kind].push_back({int16_t(kind), fingerprint});
    if (!content.empty()) m.WriteFile(PathOf(record), content);
    return basic[kind].back();
  }
  // A good file: on disk with its true fingerprint in the index.
  FileRecord& AddGood(int kind, const std::string& name,
                      const std::string& content,
                      int8_t location = mkmachine::LOC_SYSTEM) {
    return Add(kind, name, content, Print(content), location);
  }
  // An inline record; an adding one gets an entry of the added list.
  FileRecord& AddInline(int kind, const FileRecord& record,
                        uint32_t fingerprint = mkmachine::kNoFingerprint) {
    inlineFile[kind] = true;
    inlineRecords[kind].push_back(record);
    if (record.addFlag == 1)
      index.added[kind].push_back({int16_t(kind), fingerprint});
    return inlineRecords[kind].back();
  }

  std::string PathOf(const FileRecord& record) const {
    std::string directory =
        mkmachine::LocationDirectory(record.location, kWindowsDir);
    return directory + "\\" + record.name;
  }

  void Cabinet(const std::string& dosPath,
               const std::vector<CabMember>& members) {
    m.MakeDirectory(dosPath.substr(0, dosPath.rfind('\\')));
    mkmachine::WriteCabinet(m.HostPath(dosPath), members);
  }

  // Writes the databases and the index as they stand (Run does it unless
  // the test did, to change a file afterwards).
  void WriteDatabases() {
    written = true;
    const char* files[] = {nullptr, "CSF.DAT", "V32VXD.DAT", "CLNBT.DAT"};
    for (int kind = 1; kind <= 3; ++kind) {
      m.WriteFile(std::string(kEDiskDir) + "\\BASIC\\" + files[kind],
                  mkmachine::EncodeDatabase(basic[kind]));
      if (inlineFile[kind])
        m.WriteFile(std::string(kEDiskDir) + "\\INLINE\\" + files[kind],
                    mkmachine::EncodeDatabase(inlineRecords[kind]));
    }
    m.WriteFile(std::string(kEDiskDir) + "\\EDISKCHK.DAT",
                mkmachine::EncodeFingerprintIndex(index));
  }

  // Boots with the key script and runs body after the start state is set.
  // The status of the run: 0, or 3 when a box waited with no key left.
  int Run(const std::string& keys, const std::function<void()>& body) {
    if (!written) WriteDatabases();
    vpc::BootOptions options;
    options.machineDir = m.Dir();
    options.keysGiven = true;
    options.keys = keys;
    keysTyped = keys;
    options.screenFile = m.Dir() + "/screen.txt";
    std::remove(options.screenFile.c_str());
    pc = m.Boot(options);
    if (!pc) return -1;
    return pc->Run([&] {
      ResetEngineState();
      body();
    });
  }

  // The command lines the program ran, in order.
  std::vector<std::string> Execs() const {
    std::vector<std::string> lines;
    for (const std::string& line : pc->TraceLines())
      if (line.rfind("exec ", 0) == 0) lines.push_back(line.substr(5));
    return lines;
  }
  size_t ExecsContaining(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : Execs())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  bool TraceHas(const std::string& prefix) const {
    for (const std::string& line : pc->TraceLines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // For each box shown, the five text lines (rows 10-14 from column 22),
  // trimmed and joined with "|". Every key of the script is typed at a
  // prompt, so key wait i reads key i: a box starts at the first wait and
  // after each {Enter}, and the waits for its other keys are left out.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    std::vector<std::string> keys;
    for (size_t i = 0; i < keysTyped.size(); ++i) {
      if (keysTyped[i] == ' ') continue;
      size_t close = keysTyped[i] == '{' ? keysTyped.find('}', i) : i;
      keys.push_back(keysTyped.substr(i, close - i + 1));
      i = close;
    }
    size_t wait = 0;
    for (const console_test::Snapshot& shot :
         console_test::ReadScreens(m.Dir() + "/screen.txt")) {
      if (shot.reason != "key wait") continue;
      bool first =
          wait == 0 || (wait - 1 < keys.size() && keys[wait - 1] == "{Enter}");
      ++wait;
      if (!first) continue;
      std::string joined;
      for (int row = 10; row <= 14; ++row) {
        std::string line;
        for (char32_t c : shot.Text(row, 22, 38))
          line += c < 128 ? char(c) : '?';
        while (!line.empty() && line.back() == ' ') line.pop_back();
        joined += (row > 10 ? "|" : "") + line;
      }
      boxes.push_back(joined);
    }
    return boxes;
  }

  std::string Read(const std::string& dosPath, bool* exists = nullptr) const {
    return m.ReadFile(dosPath, exists);
  }

  TempMachine m;
  std::unique_ptr<vpc::Session> pc;
  std::vector<FileRecord> basic[4];
  std::vector<FileRecord> inlineRecords[4];
  bool inlineFile[4] = {};
  mkmachine::FingerprintIndex index;
  bool written = false;
  std::string keysTyped;
};

// The text of a catalogue entry as a box line shows it (at most 38
// characters from column 22), so that the tests follow the message file's
// wording.
inline std::string Text(int id) {
  std::string catalogue = MessageFile();
  std::string key = "\n" + std::to_string(id) + "=";
  size_t at = catalogue.find(key);
  if (at == std::string::npos) return "<no text " + std::to_string(id) + ">";
  size_t from = at + key.size();
  std::string text =
      catalogue.substr(from, catalogue.find_first_of("\r\n", from) - from);
  text = text.substr(0, 38);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

inline size_t CountBoxes(const std::vector<std::string>& boxes, int id) {
  std::string text = Text(id);
  size_t n = 0;
  for (const std::string& box : boxes)
    if (box.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace engine_test
