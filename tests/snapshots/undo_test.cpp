// The undo on a machine folder: saved copies in EDISK\BACKUP go back to the
// root of C: and to the directories of their database records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/databases.h"
#include "engine/undo.h"
#include "mkmachine/formats.h"
#include "snapshots/fixture.h"
#include "base/state.h"

namespace {

using mkmachine::EncodeDatabase;
using mkmachine::FileRecord;

const std::string kBackup = "C:\\PRODUCT\\EDISK\\BACKUP\\";

FileRecord Record(const std::string& name, int8_t location, uint8_t attributes,
                  uint8_t addFlag = 0) {
  FileRecord r;
  r.name = name;
  r.location = location;
  r.attributes = attributes;
  r.addFlag = addFlag;
  r.cabEntries = {"NOCAB"};
  return r;
}

void Database(snaptest::Installation& inst, const char* folder, const char* file,
              const std::vector<FileRecord>& records) {
  inst.m.WriteFile(std::string("C:\\PRODUCT\\EDISK\\") + folder + "\\" + file,
                   EncodeDatabase(records));
}

// Basic databases of all three kinds; the counts as start-up reads them.
void Databases(snaptest::Installation& inst) {
  Database(inst, "BASIC", "CSF.DAT",
           {Record("KRNL386.EXE", 2, 0x21), Record("GDI.EXE", 2, 0x20)});
  Database(inst, "BASIC", "V32VXD.DAT", {Record("VMM32.VXD", 2, 0x20)});
  Database(inst, "BASIC", "CLNBT.DAT", {Record("HIMEM.SYS", 1, 0x20)});
}

void SetCounts() {
  BasicRecordCount[1] = 2;
  BasicRecordCount[2] = 1;
  BasicRecordCount[3] = 1;
}

TEST(UndoFromBackup, EmptyBackupFolderChangesNothing) {
  snaptest::Installation inst;
  Databases(inst);
  Database(inst, "INLINE", "CSF.DAT", {Record("NEW.DLL", 2, 0x20, 1)});
  Database(inst, "INLINE", "V32VXD.DAT", {});
  Database(inst, "INLINE", "CLNBT.DAT", {Record("LAST.DRV", 2, 0x20, 1)});
  inst.m.WriteFile("C:\\MSDOS.SYS", "msdos");
  inst.m.SetAttributes("C:\\MSDOS.SYS", 0x20);
  inst.m.WriteFile("C:\\WINDOWS\\SYSTEM\\GDI.EXE", "gdi");
  inst.Run([] {
    SetCounts();
    UndoFromBackup();
  });
  // The last name shown is the last added record's; no move screen came.
  EXPECT_EQ(inst.Row(24).substr(0, 17), "Checking LAST.DRV");
  EXPECT_EQ(inst.m.ReadFile("C:\\MSDOS.SYS"), "msdos");
  EXPECT_EQ(inst.m.Attributes("C:\\MSDOS.SYS"), 0x20);
  EXPECT_EQ(inst.m.ReadFile("C:\\WINDOWS\\SYSTEM\\GDI.EXE"), "gdi");
  EXPECT_FALSE(inst.m.Exists("C:\\WINDOWS\\SYSTEM\\KRNL386.EXE"));
}

TEST(UndoFromBackup, MovesBootFilesAndRecordFilesBack) {
  snaptest::Installation inst;
  Databases(inst);
  inst.m.WriteFile(kBackup + "MSDOS.SYS", "saved msdos");
  inst.m.WriteFile(kBackup + "CONFIG.SYS", "saved config");
  inst.m.WriteFile(kBackup + "KRNL386.EXE", "saved krnl");
  inst.m.WriteFile(kBackup + "HIMEM.SYS", "saved himem");
  inst.m.WriteFile("C:\\MSDOS.SYS", "damaged msdos");
  inst.m.SetAttributes("C:\\MSDOS.SYS", 0x07);  // read-only: replaced anyway
  inst.m.WriteFile("C:\\WINDOWS\\SYSTEM\\KRNL386.EXE", "damaged krnl");
  inst.Run([] {
    SetCounts();
    UndoFromBackup();
  });
  EXPECT_EQ(inst.m.ReadFile("C:\\MSDOS.SYS"), "saved msdos");
  EXPECT_EQ(inst.m.Attributes("C:\\MSDOS.SYS") & 0x07, 0x07);
  EXPECT_EQ(inst.m.ReadFile("C:\\CONFIG.SYS"), "saved config");
  EXPECT_EQ(inst.m.Attributes("C:\\CONFIG.SYS") & 0x07, 0);
  EXPECT_FALSE(inst.m.Exists("C:\\AUTOEXEC.BAT"));
  EXPECT_EQ(inst.m.ReadFile("C:\\WINDOWS\\SYSTEM\\KRNL386.EXE"), "saved krnl");
  EXPECT_EQ(inst.m.Attributes("C:\\WINDOWS\\SYSTEM\\KRNL386.EXE"), 0x21);
  EXPECT_EQ(inst.m.ReadFile("C:\\WINDOWS\\HIMEM.SYS"), "saved himem");
  for (const char* moved : {"MSDOS.SYS", "CONFIG.SYS", "KRNL386.EXE", "HIMEM.SYS"})
    EXPECT_FALSE(inst.m.Exists(kBackup + moved)) << moved;
}

// The inline file's record of the same name puts the file elsewhere; it
// counts because it is applied before the directory is taken.
TEST(UndoFromBackup, TheInlineRecordsDirectoryWins) {
  snaptest::Installation inst;
  Databases(inst);
  Database(inst, "INLINE", "CSF.DAT", {Record("GDI.EXE", 6, 0x23)});  // SYSBCKUP
  inst.m.MakeDirectory("C:\\WINDOWS\\SYSBCKUP");
  inst.m.WriteFile(kBackup + "GDI.EXE", "saved gdi");
  inst.Run([] {
    SetCounts();
    UndoFromBackup();
  });
  EXPECT_EQ(inst.m.ReadFile("C:\\WINDOWS\\SYSBCKUP\\GDI.EXE"), "saved gdi");
  EXPECT_EQ(inst.m.Attributes("C:\\WINDOWS\\SYSBCKUP\\GDI.EXE") & 0x27, 0x23);
  EXPECT_FALSE(inst.m.Exists("C:\\WINDOWS\\SYSTEM\\GDI.EXE"));
}

// Added records move back only when all three inline files exist.
TEST(UndoFromBackup, AddedRecordsNeedEveryInlineFile) {
  for (bool allInline : {true, false}) {
    SCOPED_TRACE(allInline ? "all inline files" : "no inline V32VXD.DAT");
    snaptest::Installation inst;
    Databases(inst);
    Database(inst, "INLINE", "CSF.DAT",
             {Record("GDI.EXE", 2, 0x20), Record("EXTRA.DLL", 2, 0x20, 1)});
    if (allInline) Database(inst, "INLINE", "V32VXD.DAT", {});
    Database(inst, "INLINE", "CLNBT.DAT", {Record("ADDED.DRV", 0, 0x20, 1)});
    inst.m.WriteFile(kBackup + "EXTRA.DLL", "saved extra");
    inst.m.WriteFile(kBackup + "ADDED.DRV", "saved added");
    inst.Run([] {
      SetCounts();
      UndoFromBackup();
    });
    EXPECT_EQ(inst.m.Exists("C:\\WINDOWS\\SYSTEM\\EXTRA.DLL"), allInline);
    EXPECT_EQ(inst.m.Exists("C:\\ADDED.DRV"), allInline);  // location 0: C:\ .
    EXPECT_EQ(inst.m.Exists(kBackup + "EXTRA.DLL"), !allInline);
  }
}

// The move screen: a blank blue screen, the label cut by the saved copy's
// path written from column 10 in brown on blue.
TEST(UndoFromBackup, TheMoveScreenWritesThePathOverTheLabel) {
  snaptest::Installation inst;
  inst.m.WriteFile(kBackup + "CONFIG.SYS", "saved config");
  inst.Run([] { UndoFromBackup(); });
  const std::string path = kBackup + "CONFIG.SYS";
  EXPECT_EQ(inst.Row(24).substr(0, 10 + path.size()), "Moving bac" + path);
  EXPECT_EQ(inst.Attribute(24, 10), 0x16);
  EXPECT_EQ(inst.Attribute(24, 0), 0x16);   // the status line's own colours
  EXPECT_EQ(inst.Attribute(5, 40), 0x17);   // the blanked screen
  EXPECT_EQ(inst.Row(5), std::string(80, ' '));
}

// A record name that is not one plain file name builds no path: here it
// would fetch C:\PRODUCT\WIN.INI through the backup folder.
TEST(UndoFromBackup, ARecordNameWithAPathIsSkipped) {
  snaptest::Installation inst;
  Database(inst, "BASIC", "CSF.DAT", {Record("..\\..\\WIN.INI", 1, 0x20)});
  inst.m.WriteFile("C:\\PRODUCT\\WIN.INI", "not a saved copy");
  inst.m.WriteFile("C:\\WINDOWS\\WIN.INI", "present win.ini");
  inst.Run([] {
    BasicRecordCount[1] = 1;
    UndoFromBackup();
  });
  EXPECT_EQ(inst.m.ReadFile("C:\\PRODUCT\\WIN.INI"), "not a saved copy");
  EXPECT_EQ(inst.m.ReadFile("C:\\WINDOWS\\WIN.INI"), "present win.ini");
}

TEST(UndoFromBackup, WithoutTheLabelTextNothingIsDone) {
  snaptest::Installation inst;
  inst.m.WriteFile("C:\\PRODUCT\\EDISK\\STRINGRC.DAT", "[Strings]\r\n200=Checking %s\r\n");
  inst.m.WriteFile(kBackup + "CONFIG.SYS", "saved config");
  inst.Run([] { UndoFromBackup(); });
  EXPECT_FALSE(inst.m.Exists("C:\\CONFIG.SYS"));
  EXPECT_TRUE(inst.m.Exists(kBackup + "CONFIG.SYS"));
}

}  // namespace
