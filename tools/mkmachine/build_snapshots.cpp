// The snapshot store of the product's DATA folder: the item catalogue, the
// snapshot catalogue and the payloads of every snapshot.

#include "builder.h"

namespace mkmachine {
namespace build {

std::vector<Builder::Item> Builder::Items() const {
  return {{17, "Registry (SYSTEM.DAT and USER.DAT)", "registry"},
          {12, "C:\\CONFIG.SYS", "CONFIG.SYS"},
          {13, "C:\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
          {20, machine_.windowsDir + "\\WIN.INI", "WIN.INI"},
          {21, machine_.windowsDir + "\\SYSTEM.INI", "SYSTEM.INI"}};
}

// The content of a tracked file in a snapshot: the good one in the newest
// usable snapshot, marked variants in the others.
Bytes Builder::TrackedContent(const std::string& file, const std::string& version) {
  const std::string& w = machine_.windowsDir;
  Bytes good = file == "CONFIG.SYS"     ? ConfigSys("windows")
               : file == "AUTOEXEC.BAT" ? AutoexecBat(w, "windows")
               : file == "WIN.INI"      ? WinIni(w)
               : file == "SYSTEM.INI"   ? SystemIni(BootLines())
                                        : Registry(file, version);
  if (version == "good" || file == "SYSTEM.DAT" || file == "USER.DAT") return good;
  return CrLf("REM " + file + " as snapshot " + version + " holds it\n") + good;
}

void Builder::WriteSnapshot(const std::string& name, const std::string& version, bool packed) {
  const std::string data = machine_.productDir + "\\DATA\\" + name;
  // The newest usable snapshot packs with every literal mode and
  // dictionary size between its payloads.
  Packing plain;
  auto packing = [&](ImplodeLiterals literals, uint16_t dictionary) {
    Packing p;
    p.packed = packed;
    p.literals = literals;
    p.dictionary = dictionary;
    return p;
  };
  for (const Item& item : Items()) {
    std::string file = data + "\\" + SnapshotFileName(item.id);
    if (item.file == "registry") {
      Put(file + "\\SYSTEM.DAT", EncodePayload(TrackedContent("SYSTEM.DAT", version),
                                               packing(ImplodeLiterals::Binary, 4096)));
      Put(file + "\\USER.DAT", EncodePayload(TrackedContent("USER.DAT", version),
                                             packing(ImplodeLiterals::Ascii, 2048)));
    } else if (item.file == "CONFIG.SYS") {
      Put(file,
          EncodePayload(TrackedContent(item.file, version), packing(ImplodeLiterals::Ascii, 1024)));
    } else if (item.file == "WIN.INI") {
      Put(file, EncodePayload(TrackedContent(item.file, version),
                              packing(ImplodeLiterals::Binary, 1024)));
    } else if (item.file == "SYSTEM.INI") {
      Put(file, EncodePayload(TrackedContent(item.file, version),
                              packing(ImplodeLiterals::Binary, 2048)));
    } else {
      Put(file, EncodePayload(TrackedContent(item.file, version), plain));
    }
  }
}

// SNAP0001 (older, plain) and SNAP0002 (the newest usable one, packed),
// then SNAP0003 that is not usable; the registry scenario adds SNAP0004,
// newer and usable but excluded.
void Builder::WriteSnapshots() {
  std::vector<TrackedItem> items;
  for (const Item& item : Items()) items.push_back({item.id, item.text});
  Put(machine_.productDir + "\\DATA\\RFTRACK.DAT", EncodeItemCatalogue(items));
  std::vector<Snapshot> snapshots = {{"SNAP0001", 0, 1}, {"SNAP0002", 0, 1}, {"SNAP0003", 0, 0}};
  WriteSnapshot("SNAP0001", "older", false);
  WriteSnapshot("SNAP0002", "good", true);
  WriteSnapshot("SNAP0003", "unusable", false);
  if (spec_.excludedSnapshot) {
    snapshots.push_back({"SNAP0004", 1, 1});
    WriteSnapshot("SNAP0004", "excluded", true);
  }
  Put(machine_.productDir + "\\DATA\\RFSNAPS.DAT", EncodeSnapshotCatalogue(snapshots));
}

}  // namespace build
}  // namespace mkmachine
