#include "sweep_harness.h"

#include <sys/xattr.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "console/message_ids.h"
#include "driver/main_flow.h"
#include "platform/host/vpc.h"
#include "support/rescue_runner.h"
#include "support/vpc_host_files.h"

namespace fs = std::filesystem;

namespace sweep {
namespace {

std::string AttributeText(const std::string& path) {
  char text[64];
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text);
  return n < 0 ? "" : std::string(text, static_cast<size_t>(n));
}

// The frozen top folders of a machine (a CD-ROM drive, which the layer never
// writes) are neither captured nor restored: copying them at every point
// would cost most of a sweep's time.
bool Frozen(const fs::path& relative, const std::set<std::string>& frozen) {
  return !relative.empty() && frozen.count(relative.begin()->string()) != 0;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The attribute byte the layer reads from an entry's user.DOSATTRIB text
// (20h for a file and 10h for a folder without one), so that "0x07" and
// "0x7" are the same.
unsigned AttributeByte(const Entry& e) {
  if (e.attributes.size() < 3) return e.directory ? 0x10 : 0x20;
  return static_cast<unsigned>(std::strtoul(e.attributes.c_str() + 2, nullptr, 16));
}

bool Same(const Entry& a, const Entry& b) {
  return a.directory == b.directory && a.content == b.content &&
         AttributeByte(a) == AttributeByte(b);
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// The machine folder's own files, which no DOS call can reach.
bool OutsideTheDrives(const std::string& path) {
  return path.find('/') == std::string::npos;
}

std::string Describe(const std::string& path, const Entry* before, const Entry* after) {
  std::ostringstream s;
  s << path << ": ";
  if (after == nullptr) {
    s << "missing";
  } else if (after->content.empty() && !before->content.empty()) {
    s << "empty";
  } else if (after->content.size() < before->content.size() &&
             before->content.compare(0, after->content.size(), after->content) == 0) {
    s << "shortened to " << after->content.size() << " of " << before->content.size()
      << " bytes";
  } else if (after->content != before->content) {
    s << "changed (" << before->content.size() << " -> " << after->content.size() << " bytes)";
  } else {
    s << "attributes " << Hex(AttributeByte(*before)) << " -> " << Hex(AttributeByte(*after));
  }
  return s.str();
}

// A name the run's journal gives a kept, new or set-aside copy in the
// file's own folder: R, seven hex digits, and OLD, NEW or USR.
bool JournalName(const std::string& name) {
  if (name.size() != 12 || name[0] != 'R' || name[8] != '.') return false;
  for (int i = 1; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string ext = name.substr(9);
  return ext == "OLD" || ext == "NEW" || ext == "USR";
}

// A copy of a file's old bytes that a later run or the undo can use: the
// backup folder's file of its name, or a journal copy in its folder (the
// journal names it, so the next run puts it back). Attributes are not
// compared: the backup copy is written with normal attributes and the undo
// gives each file its record's attributes back.
bool CopyKept(const Image& after, const std::string& path, const Entry& before,
              const std::string& backupFolder) {
  fs::path p(path);
  std::string name = Upper(p.filename().string());
  std::string parent = p.parent_path().string();
  for (const auto& [other, entry] : after) {
    if (entry.directory || other == path || entry.content != before.content) continue;
    fs::path o(other);
    std::string oname = Upper(o.filename().string());
    if (Upper(o.parent_path().string()) == Upper(backupFolder) && oname == name) return true;
    if (Upper(o.parent_path().string()) == Upper(parent) && JournalName(oname)) return true;
    // A journal of another run, kept aside under the next free name.
    if (path == "c/RESCUE.JNL" && other.rfind("c/RESCUE.J", 0) == 0) return true;
  }
  return false;
}

// Every file the machine had is unchanged, as the normal run left it, or
// its old bytes are kept in a copy.
std::vector<std::string> LostFiles(const Image& before, const Image& after, const Image& done,
                                   const std::string& backupFolder) {
  std::vector<std::string> lost;
  for (const auto& [path, entry] : before) {
    if (entry.directory || OutsideTheDrives(path)) continue;
    auto a = after.find(path);
    const Entry* now = a == after.end() ? nullptr : &a->second;
    if (now != nullptr && Same(*now, entry)) continue;
    auto d = done.find(path);
    if (now == nullptr && d == done.end()) continue;   // deleted, as intended
    if (now != nullptr && d != done.end() && Same(*now, d->second)) continue;
    if (CopyKept(after, path, entry, backupFolder)) continue;
    if (now != nullptr && d != done.end() && now->content == d->second.content)
      lost.push_back(path + ": attributes " + Hex(AttributeByte(d->second)) + " -> " +
                     Hex(AttributeByte(*now)) + " with the new content");
    else
      lost.push_back(Describe(path, &entry, now));
  }
  return lost;
}

// Where a machine differs from the one the normal run made.
std::vector<std::string> Differences(const Image& expected, const Image& actual) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : expected) {
    auto a = actual.find(path);
    if (a == actual.end()) out.push_back(path + ": missing");
    else if (a->second.content != entry.content)
      out.push_back(path + ": content differs (" + std::to_string(entry.content.size()) +
                    " -> " + std::to_string(a->second.content.size()) + " bytes)");
    else if (AttributeByte(a->second) != AttributeByte(entry))
      out.push_back(path + ": attributes " + Hex(AttributeByte(entry)) + " -> " +
                    Hex(AttributeByte(a->second)));
  }
  for (const auto& [path, entry] : actual)
    if (expected.find(path) == expected.end())
      out.push_back(path + (entry.directory ? ": extra folder" : ": extra file"));
  return out;
}

// The machine is as the normal run left it: nothing is left for a second
// run to settle.
bool DoneAtTheCut(const Image& done, const Image& cut) { return Differences(done, cut).empty(); }

// The one open class of findings (README): "attributes": a file has the
// right bytes and other attributes, where no later run can tell: the power
// went between a missing file's arrival under its name and its attribute
// call (IO.SYS, POWER.DRV), or between clearing a file's read-only
// attribute and its rename, or the undo gave a file that it could not move
// back the attributes of the saved one. "" for anything else, which is a
// violation: a file whose bytes are gone is never of an open class.
std::string OpenClass(const std::string& finding, bool) {
  if (finding.find(": attributes ") != std::string::npos) return "attributes";
  return "";
}

// The open class of a whole set of findings: the classes of all of them,
// or "" when one has none.
std::string OpenClassOf(const std::vector<std::string>& findings, bool afterSecondRun) {
  std::set<std::string> classes;
  for (const std::string& f : findings) {
    std::string c = OpenClass(f, afterSecondRun);
    if (c.empty()) return "";
    classes.insert(c);
  }
  std::string joined;
  for (const std::string& c : classes) joined += (joined.empty() ? "" : "+") + c;
  return joined;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

// The user's files a sweep plants: beside every file the run writes its
// stem with .$$$ and .NEW (the kept and new copies of earlier versions,
// which also gives shared stems: WIN.$$$ for WIN.INI and WIN.COM), the
// fixed work names MSDOS.TMP, TMP.$$$ (in every folder whose profile the
// run rewrites), CONFIG.TMP, XYZ.DAT and a candidate's name in C:\TMP, the
// old record of pending marks, and a folder named like a kept copy. Half
// of them are read-only, hidden and system, which the run must keep too.
std::vector<std::string> PlantUserFiles(Image* machine, const std::vector<std::string>& written,
                                        bool staleJournal) {
  std::vector<std::string> planted;
  int k = 0;
  auto plant = [&](const std::string& path) {
    if (machine->count(path) != 0) return;
    // Its folder must exist in the image as it does on the disk.
    for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path())
      if (machine->count(p.string()) == 0) (*machine)[p.string()].directory = true;
    Entry e;
    e.content = "a file of the user's: " + path + "\r\n";
    e.attributes = (k++ % 2) ? "0x27" : "";
    (*machine)[path] = e;
    planted.push_back(path);
  };
  for (const std::string& w : written) {
    fs::path p(w);
    std::string folder = p.parent_path().string();
    std::string stem = p.stem().string();
    plant(folder + "/" + stem + ".$$$");
    plant(folder + "/" + stem + ".NEW");
    std::string ext = Upper(p.extension().string());
    if (ext == ".INI") plant(folder + "/TMP.$$$");
    if (Upper(p.filename().string()) == "CONFIG.SYS") plant(folder + "/CONFIG.TMP");
    if (folder.rfind("c/WINDOWS", 0) == 0) plant("c/TMP/" + p.filename().string());
  }
  plant("c/MSDOS.TMP");
  plant("c/TMP/XYZ.DAT");
  plant("c/WINDOWS/EDISKPND.STS");
  if (machine->count("c/WINDOWS/SYSTEM.$$$") == 0) {
    (*machine)["c/WINDOWS/SYSTEM.$$$"].directory = true;
    planted.push_back("c/WINDOWS/SYSTEM.$$$");
  }
  if (staleJournal) {
    Entry e;
    e.content =
        "RJ1|0BADC0DE|C:\\WINDOWS|C:\\ELSEWHERE\\EDISK|1|10|1|1*0000\r\n"
        "P|1|C:\\WINDOWS\\WIN.INI|C:\\WINDOWS\\TMP.$$$|R0BAD001.OLD|R0BAD001.NEW"
        "||1|1|10|1|1|32*0000\r\n";
    (*machine)["c/RESCUE.JNL"] = e;
    planted.push_back("c/RESCUE.JNL");
  }
  return planted;
}

// The planted files that are not as they were planted. The stale journal
// may stand under a name it was kept aside as (RESCUE.J00 ...), bytes and
// attributes unchanged.
std::vector<std::string> PlantedLost(const Image& before, const Image& after,
                                     const std::vector<std::string>& planted, bool atCut) {
  std::vector<std::string> lost;
  for (const std::string& path : planted) {
    const Entry& want = before.at(path);
    auto a = after.find(path);
    if (a != after.end() && a->second.directory == want.directory &&
        a->second.content == want.content && AttributeByte(a->second) == AttributeByte(want))
      continue;
    bool keptAside = false;
    // At a cut the file may wait under the journal name it was set aside as
    // in its folder; the next run gives it its name back.
    if (atCut)
      for (const auto& [other, entry] : after)
        if (fs::path(other).parent_path() == fs::path(path).parent_path() &&
            JournalName(Upper(fs::path(other).filename().string())) &&
            entry.content == want.content && entry.directory == want.directory)
          keptAside = true;
    if (path == "c/RESCUE.JNL")
      for (const auto& [other, entry] : after)
        if (other.rfind("c/RESCUE.J", 0) == 0 && entry.content == want.content) keptAside = true;
    if (keptAside) continue;
    lost.push_back(a == after.end() ? path + ": gone" : Describe(path, &want, &a->second));
  }
  return lost;
}

// 1 when a screen of the run tells that something was not repaired.
bool ScreenTellsFailure(const std::string& screens) {
  static const int kIds[] = {MSG_NOT_ALL_REPAIRED, MSG_NOT_ALL_PUT_BACK, MSG_MARKS_FAILED,
                             MSG_RECOVERY_FAILED,  MSG_REGISTRY_FAILED,  MSG_NOT_REPAIRED_COUNT};
  for (int id : kIds) {
    std::string text = Message(id);
    text = text.substr(0, text.find('%'));
    if (!text.empty() && screens.find(text) != std::string::npos) return true;
  }
  return false;
}

// The files the run wrote or made: every file that differs between the two
// images, outside the backup folder.
std::vector<std::string> WrittenFiles(const Image& before, const Image& after,
                                      const std::string& backupFolder) {
  std::vector<std::string> written;
  for (const auto& [path, entry] : after) {
    if (entry.directory || OutsideTheDrives(path)) continue;
    if (Upper(fs::path(path).parent_path().string()) == Upper(backupFolder)) continue;
    auto b = before.find(path);
    if (b == before.end() || !Same(b->second, entry)) written.push_back(path);
  }
  return written;
}

}  // namespace

// The path below dir, by its text (fs::relative resolves every component
// on the disk, which costs more than the whole capture).
fs::path Below(const fs::path& path, const std::string& dir) {
  return fs::path(path.string().substr(dir.size() + 1));
}

Image Capture(const std::string& dir, const std::set<std::string>& frozen) {
  Image image;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& e = *it;
    fs::path relative = Below(e.path(), dir);
    if (Frozen(relative, frozen)) {
      it.disable_recursion_pending();
      continue;
    }
    Entry entry;
    entry.directory = e.is_directory();
    entry.attributes = AttributeText(e.path().string());
    if (!entry.directory) entry.content = vpc_test::ReadHost(e.path().string());
    image[relative.string()] = std::move(entry);
  }
  return image;
}

Image Capture(const std::string& dir) { return Capture(dir, {}); }

// Only what differs from the image is written again: a run changes a few
// files of a machine, and rewriting all of them at every point would cost
// more than the runs.
void Restore(const Image& image, const std::string& dir, const std::set<std::string>& frozen) {
  fs::create_directories(dir);
  Image now = Capture(dir, frozen);
  for (const auto& [path, entry] : now) {
    auto want = image.find(path);
    if (want == image.end() || want->second.directory != entry.directory)
      fs::remove_all(dir + "/" + path);   // a folder's contents go with it
  }
  for (const auto& [path, entry] : image) {
    auto have = now.find(path);
    std::string host = dir + "/" + path;
    bool present = have != now.end() && fs::exists(host);
    if (present && have->second == entry) continue;
    if (entry.directory) fs::create_directories(host);
    else if (!present || have->second.content != entry.content) vpc_test::WriteHost(host, entry.content);
    if (entry.attributes.empty()) removexattr(host.c_str(), "user.DOSATTRIB");
    else setxattr(host.c_str(), "user.DOSATTRIB", entry.attributes.data(), entry.attributes.size(), 0);
  }
}

void Restore(const Image& image, const std::string& dir) { Restore(image, dir, {}); }

RunResult RunRescue(const std::string& machineDir, const std::string& keys,
                    const std::vector<std::string>& dosArgs, const Knobs& knobs, bool withScreens) {
  RunResult result;
  vpc::BootOptions options;
  std::string screenFile = machineDir + ".screens";
  if (withScreens) {
    fs::remove(screenFile);
    options.screenFile = screenFile;
  }
  options.machineDir = machineDir;
  options.keysGiven = true;
  options.keys = keys;
  options.failAt = knobs.failAt;
  options.cutAt = knobs.cutAt;
  options.torn = knobs.torn;
  std::string error;
  std::unique_ptr<vpc::Session> pc = vpc::Session::Boot(options, &error);
  if (!pc) {
    result.trace.push_back("boot failed: " + error);
    return result;
  }
  // RescueMain starts from the state the program has when it is loaded.
  result.status = pc->RunProgram(RescueMain, dosArgs);
  result.powerCut = pc->PowerCut();
  result.diskCalls = pc->DiskCalls();
  result.trace = pc->TraceLines();
  pc.reset();
  if (withScreens) {
    result.screens = vpc_test::ReadHost(screenFile);
    fs::remove(screenFile);
  }
  return result;
}

#ifndef SWEEP_DEFAULT_STRIDE
#define SWEEP_DEFAULT_STRIDE 1
#endif

Selection SelectionFromEnvironment() {
  Selection s;
  s.stride = SWEEP_DEFAULT_STRIDE;
  if (const char* stride = std::getenv("SWEEP_STRIDE"); stride && *stride)
    s.stride = std::max<uint64_t>(1, std::strtoull(stride, nullptr, 10));
  const char* offset = std::getenv("SWEEP_OFFSET");
  if (offset == nullptr) offset = "rotate";
  if (offset && std::strcmp(offset, "rotate") == 0) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    s.offset = static_cast<uint64_t>(t.tm_yday) % s.stride;
  } else if (offset && *offset) {
    s.offset = std::strtoull(offset, nullptr, 10) % s.stride;
  }
  return s;
}

std::string SweepReport::Summary() const {
  std::ostringstream s;
  std::map<std::string, int> open;
  for (const Violation& v : violations)
    if (!v.open.empty()) ++open[v.open];
  s << calls << " disk calls (" << writes.size() << " writes); every " << stride << " from "
    << offset + 1 << "; points swept: fail " << points[0] << ", cut " << points[1] << ", torn "
    << points[2] << "; " << planted.size() << " user's files planted; violations a " << Count('a')
    << ", b " << Count('b') << ", c " << Count('c') << ", d " << Count('d');
  for (const auto& [name, count] : open) s << ", " << count << " open (" << name << ")";
  s << "; " << seconds << " s";
  int shown = 0;
  for (const Violation& v : violations) {
    if (!v.open.empty()) continue;
    if (++shown > 40) {
      s << "\n  ...";
      break;
    }
    s << "\n  (" << v.cls << ") " << v.knob << " " << v.n << ": " << v.what;
  }
  return s.str();
}

void SweepReport::WriteLog(const std::string& scenario) const {
  const char* path = std::getenv("SWEEP_LOG");
  if (path == nullptr || *path == 0) return;
  std::ofstream log(path, std::ios::app);
  log << "== " << scenario << ": " << calls << " calls\n";
  for (const Violation& v : violations)
    log << "(" << v.cls << ") " << v.knob << " " << v.n << ": "
        << (v.open.empty() ? "" : "[open: " + v.open + "] ") << v.what << "\n";
}

SweepReport Sweep(const Scenario& scenario, const Selection& selection) {
  auto start = std::chrono::steady_clock::now();
  SweepReport report;
  report.stride = selection.stride;
  report.offset = selection.offset;
  std::string pattern = (fs::temp_directory_path() / "rescue-sweep-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    report.violations.push_back({"setup", 0, "no temporary folder", "", 'b'});
    return report;
  }
  const std::string dir = pattern + "/m";
  // The CD-ROM drives' folders stay as they are: written once, never
  // touched by a run.
  std::set<std::string> frozen;
  for (const auto& [path, entry] : scenario.machine)
    if (path == "cd") frozen.insert(path);

  // A first run shows which files the scenario writes; the user's files
  // are planted beside them, and the sweep runs on that machine.
  Image machine = scenario.machine;
  if (scenario.plant) {
    Restore(machine, dir);
    Image unplanted = Capture(dir, frozen);
    RunRescue(dir, scenario.keys, scenario.args, {});
    Image probe = Capture(dir, frozen);
    report.planted = PlantUserFiles(&machine, WrittenFiles(unplanted, probe, scenario.backupFolder),
                                    scenario.staleJournal);
  }
  Restore(machine, dir);
  Image before = Capture(dir, frozen);

  RunResult normal = RunRescue(dir, scenario.keys, scenario.args, {});
  Image done = Capture(dir, frozen);
  report.calls = normal.diskCalls;
  for (const std::string& line : normal.trace) {
    unsigned long long n = 0;
    char kind[32];
    if (std::sscanf(line.c_str(), "call %llu %31s", &n, kind) == 2 &&
        std::strcmp(kind, "write") == 0)
      report.writes.push_back(n);
  }
  auto add = [&](const char* knob, uint64_t n, char cls, const std::string& what,
                 const std::string& open = "") {
    report.violations.push_back({knob, n, what, open, cls});
  };
  if (normal.status != 0) {
    add("normal", 0, 'b', "status " + std::to_string(normal.status));
    fs::remove_all(pattern);
    return report;
  }
  std::vector<std::string> lost = PlantedLost(before, done, report.planted, false);
  if (!lost.empty()) add("normal", 0, 'a', "user's files: " + Joined(lost));
  std::set<uint64_t> writes(report.writes.begin(), report.writes.end());

  // Class a and b after any run: the user's files, and every file's bytes.
  auto checkFiles = [&](const char* knob, uint64_t n, const Image& now, const char* when) {
    bool atCut = std::strcmp(when, "at the cut: ") == 0;
    std::vector<std::string> gone = PlantedLost(before, now, report.planted, atCut);
    // At the cut only: a file whose read-only bit was cleared for its
    // rename (DOS renames no read-only file) is open; the second run must
    // give it back, and is checked strictly.
    if (!gone.empty())
      add(knob, n, 'a', std::string(when) + "user's files: " + Joined(gone),
          atCut ? OpenClassOf(gone, false) : "");
    gone = LostFiles(before, now, done, scenario.backupFolder);
    if (!gone.empty()) add(knob, n, 'b', when + ("lost " + Joined(gone)), OpenClassOf(gone, false));
  };

  for (uint64_t n = selection.offset + 1; n <= report.calls; n += selection.stride) {
    // The Nth call fails: the run goes on to its end.
    Restore(before, dir, frozen);
    RunResult failed = RunRescue(dir, scenario.keys, scenario.args, {n, 0, false}, true);
    ++report.points[0];
    if (failed.status != 0) add("fail", n, 'd', "status " + std::to_string(failed.status));
    Image afterFail = Capture(dir, frozen);
    if (const char* t = std::getenv("SWEEP_TRACE_AT"); t && std::strtoull(t, nullptr, 10) == n)
      for (const std::string& l : failed.trace) std::fprintf(stderr, "TR %s\n", l.c_str());
    checkFiles("fail", n, afterFail, "");
    std::vector<std::string> differ = Differences(done, afterFail);
    if (!differ.empty() && !ScreenTellsFailure(failed.screens))
      add("fail", n, 'd', "untold: " + Joined(differ), OpenClassOf(differ, false));

    // The power goes before the Nth call (torn: half-way through the write).
    for (bool torn : {false, true}) {
      if (torn && writes.count(n) == 0) continue;
      const char* knob = torn ? "torn" : "cut";
      Restore(before, dir, frozen);
      RunResult cut = RunRescue(dir, scenario.keys, scenario.args, {0, n, torn});
      ++report.points[torn ? 2 : 1];
      if (cut.status != vpc::STATUS_POWER_CUT || !cut.powerCut)
        add(knob, n, 'c', "status " + std::to_string(cut.status));
      Image atCut = Capture(dir, frozen);
      checkFiles(knob, n, atCut, "at the cut: ");
      if (DoneAtTheCut(done, atCut)) continue;
      RunResult again = RunRescue(dir, scenario.keys, scenario.args, {});
      if (again.status != 0)
        add(knob, n, 'c', "second run: status " + std::to_string(again.status));
      Image second = Capture(dir, frozen);
      checkFiles(knob, n, second, "after a second run: ");
      differ = Differences(done, second);
      if (!differ.empty())
        add(knob, n, 'c', "after a second run: " + Joined(differ), OpenClassOf(differ, true));
    }
  }
  fs::remove_all(pattern);
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

}  // namespace sweep
