// Drives: critical errors on notready drives through INT 24h, drive
// selection, truenames of local, network and substituted drives, the
// multiplex answers, the far heap limit and the video segment.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

int g_calls = 0;
uint8_t g_drive = 0xFF;
uint16_t g_error = 0xFFFF;
int g_retries = 0;

uint8_t FailingHandler(uint8_t drive, uint16_t error) {
  ++g_calls;
  g_drive = drive;
  g_error = error;
  return 3;
}

uint8_t RetryingHandler(uint8_t, uint16_t) {
  ++g_calls;
  return g_calls <= g_retries ? 1 : 3;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(CriticalErrors, NotReadyDriveWithoutAHandler) {
  TempMachine m;
  m.Drive('E', "e", "cdrom, notready");
  m.WriteFile("E:\\WIN95\\WIN95_03.CAB", "cab");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    EXPECT_EQ(DosGetCriticalVector(), &DosDefaultCriticalHandler);
    EXPECT_EQ(RtAccess("E:\\WIN95\\WIN95_03.CAB"), -1);
    EXPECT_EQ(RtErrno(), DOSERR_FAIL_ON_INT24);
    int16_t h;
    EXPECT_EQ(DosOpen("E:\\WIN95\\WIN95_03.CAB", OPEN_READ, &h), DOSERR_FAIL_ON_INT24);
    DosFindData r;
    EXPECT_EQ(DosFindFirst("E:\\*.*", 0, &r), DOSERR_FAIL_ON_INT24);
    // Selecting the drive and asking its truename touch no disk.
    EXPECT_EQ(DosSelectDrive(4), 26);
    EXPECT_EQ(DosGetCurrentDrive(), 4);
    char truename[128];
    EXPECT_EQ(DosTruename("E:\\WIN95", truename), 0);
    // A program on the drive: one critical error, then no program.
    EXPECT_EQ(RtSystem("E:\\WIN95\\EXTRACT /L C:\\ /Y E:\\WIN95\\WIN95_03.CAB X.DLL"), 1);
  });
  EXPECT_EQ(Count(pc->TraceLines(), "critical-error E:"), 4u)
      << "DOS's own handler fails each call and the trace says so";
}

TEST(CriticalErrors, TheInstalledHandlerAnswers) {
  TempMachine m;
  m.Drive('D', "d", "notready");
  m.Drive('E', "e");
  m.WriteFile("E:\\READY.TXT", "r");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  g_calls = 0;
  pc->Run([&] {
    CriticalErrorHandler before = DosGetCriticalVector();
    DosSetCriticalVector(FailingHandler);
    EXPECT_EQ(DosGetCriticalVector(), &FailingHandler);
    uint8_t a;
    EXPECT_EQ(DosGetAttributes("D:\\X.TXT", &a), DOSERR_FAIL_ON_INT24);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_drive, 3);
    EXPECT_EQ(g_error, 2) << "INT 24h code 2: drive not ready";
    EXPECT_EQ(RtAccess("E:\\READY.TXT"), 0);
    EXPECT_EQ(g_calls, 1) << "a drive that answers raises nothing";
    // Retry asks again; the drive stays not ready until the handler fails.
    g_calls = 0;
    g_retries = 2;
    DosSetCriticalVector(RetryingHandler);
    EXPECT_EQ(RtAccess("D:\\X.TXT"), -1);
    EXPECT_EQ(g_calls, 3);
    DosSetCriticalVector(before);
    EXPECT_EQ(DosGetCriticalVector(), &DosDefaultCriticalHandler);
    DosSetCriticalVector(FailingHandler);
  });
  EXPECT_EQ(Count(pc->TraceLines(), "critical-error D:"), 0u) << "no DOS prompt happened";
  pc->Run([&] {
    EXPECT_EQ(DosGetCriticalVector(), &DosDefaultCriticalHandler)
        << "a new program starts with DOS's handler";
  });
}

TEST(Drives, SelectTruenameAndMultiplex) {
  TempMachine m;
  m.Set("machine", "windows", "3");
  m.Drive('D', "d", "cdrom");
  m.Drive('F', "f", "cdrom");
  m.Drive('N', "n", "network");
  m.Drive('O', "o", "network=\\\\FILESRV\\APPS");
  m.MakeDirectory("C:\\DATA");
  m.Drive('S', "", "subst=C:\\DATA");
  m.WriteFile("C:\\DATA\\INSIDE.TXT", "via subst");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    EXPECT_EQ(DosGetCurrentDrive(), 2);
    EXPECT_EQ(DosSelectDrive(1), 26) << "B: does not exist; the count comes back anyway";
    EXPECT_EQ(DosGetCurrentDrive(), 2);
    EXPECT_EQ(DosSelectDrive(3), 26);
    EXPECT_EQ(DosGetCurrentDrive(), 3);
    struct Case {
      const char* path;
      const char* truename;
    };
    const Case cases[] = {
        {"c:\\windows\\..\\win.ini", "C:\\WIN.INI"},
        {"C:\\WINDOWS\\SYSTEM\\LONGFILENAME.DRIVER", "C:\\WINDOWS\\SYSTEM\\LONGFILE.DRI"},
        {"D:\\*.*", "D:\\????????.???"},
        {"\\WIN95", "D:\\WIN95"},
        {"C:", "C:\\"},
        {"N:\\DIR\\F.TXT", "\\\\SERVER\\SHARE\\DIR\\F.TXT"},
        {"O:\\X", "\\\\FILESRV\\APPS\\X"},
        {"S:\\SUB\\X.TXT", "C:\\DATA\\SUB\\X.TXT"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      char out[128];
      EXPECT_EQ(DosTruename(c.path, out), 0);
      EXPECT_STREQ(out, c.truename);
    }
    char out[128];
    EXPECT_EQ(DosTruename("Q:\\X", out), DOSERR_INVALID_DRIVE);
    EXPECT_EQ(RtAccess("S:\\INSIDE.TXT"), 0) << "the substituted drive shows C:\\DATA";

    EXPECT_EQ(MuxWindowsCheck(), 3);
    EXPECT_EQ(MuxXmsCheck(), 0x80);
    uint16_t first = 99;
    EXPECT_EQ(MuxCdromCount(&first), 2);
    EXPECT_EQ(first, 3);
    EXPECT_NE(MuxCdromDriveCheck(5), 0);
    EXPECT_EQ(MuxCdromDriveCheck(2), 0);
    EXPECT_EQ(MuxCdromDriveCheck(200), 0);
  });
}

TEST(Drives, NoXmsAndNoCdrom) {
  TempMachine m;
  m.Set("machine", "xms", "0");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    EXPECT_EQ(MuxXmsCheck(), 0);
    EXPECT_EQ(MuxWindowsCheck(), 0);
    uint16_t first = 99;
    EXPECT_EQ(MuxCdromCount(&first), 0);
  });
}

TEST(FarHeap, TheLimitRefusesWhatDoesNotFit) {
  TempMachine m;
  m.Set("machine", "heap", "5000");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    void* screen = FarAlloc(4004);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(pc->HeapInUse(), 4004u);
    EXPECT_EQ(FarAlloc(1000), nullptr) << "4004 + 1000 > 5000";
    void* small = FarAlloc(996);
    EXPECT_NE(small, nullptr) << "exactly at the limit";
    FarFree(screen);
    void* again = FarAlloc(4004);
    EXPECT_NE(again, nullptr) << "freed memory is there again";
    EXPECT_EQ(FarAlloc(0), nullptr);
    FarFree(nullptr);
    // What the program does not free, DOS takes back at its end.
  });
  EXPECT_EQ(pc->HeapInUse(), 0u);
  pc->Run([&] { EXPECT_NE(FarAlloc(5000), nullptr); });
}

TEST(Video, TheSegmentFollowsTheMode) {
  for (int mode : {3, 7}) {
    SCOPED_TRACE(mode);
    TempMachine m;
    m.Set("machine", "video", std::to_string(mode));
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([&] {
      EXPECT_EQ(BiosGetVideoMode(), mode);
      uint8_t* colour = VideoMemory(0xB800);
      uint8_t* mono = VideoMemory(0xB000);
      uint8_t* screen = mode == 7 ? mono : colour;
      EXPECT_EQ(mode == 7 ? colour : mono, nullptr);
      ASSERT_NE(screen, nullptr);
      EXPECT_EQ(screen[0], ' ');
      EXPECT_EQ(screen[1], 0x07) << "a fresh screen: blanks, light grey on black";
      screen[(24 * 80 + 79) * 2] = 'Z';
      screen[(24 * 80 + 79) * 2 + 1] = 0x1E;
      BiosSetCursor(17, 40);
    });
    EXPECT_EQ(pc->ScreenChar(24, 79), 'Z');
    EXPECT_EQ(pc->ScreenAttr(24, 79), 0x1E);
    EXPECT_EQ(pc->CursorRow(), 17);
    EXPECT_EQ(pc->CursorColumn(), 40);
  }
}

// The program's own way to the screen: runs of cells copied in and out,
// nothing for the segment the mode does not use, and nothing past the
// 2000th cell.
TEST(Video, CellRunsStayOnTheScreenOfTheMode) {
  for (int mode : {3, 7}) {
    SCOPED_TRACE(mode);
    TempMachine m;
    m.Set("machine", "video", std::to_string(mode));
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    uint16_t screen = mode == 7 ? 0xB000 : 0xB800;
    uint16_t other = mode == 7 ? 0xB800 : 0xB000;
    pc->Run([&] {
      const uint8_t run[6] = {'A', 0x1F, 'B', 0x2F, 'C', 0x3F};
      EXPECT_EQ(VideoWriteCells(other, 0, run, 3), 0);
      EXPECT_EQ(VideoWriteCells(screen, 80, run, 3), 3);
      EXPECT_EQ(VideoWriteCells(screen, 1998, run, 3), 2) << "the last two cells only";
      EXPECT_EQ(VideoWriteCells(screen, 2000, run, 3), 0);
      uint8_t back[8];
      memset(back, 0xEE, sizeof back);
      EXPECT_EQ(VideoReadCells(screen, 81, back, 4), 4);
      EXPECT_EQ(back[0], 'B');
      EXPECT_EQ(back[1], 0x2F);
      EXPECT_EQ(back[4], ' ');
      EXPECT_EQ(back[5], 0x07);
      memset(back, 0xEE, sizeof back);
      EXPECT_EQ(VideoReadCells(screen, 1999, back, 4), 1);
      EXPECT_EQ(back[0], 'B');
      EXPECT_EQ(back[2], 0xEE) << "nothing stored past the screen's end";
      EXPECT_EQ(VideoReadCells(other, 0, back, 1), 0);
    });
    EXPECT_EQ(pc->ScreenRow(1).substr(0, 3), "ABC");
    EXPECT_EQ(pc->ScreenAttr(1, 2), 0x3F);
    EXPECT_EQ(pc->ScreenChar(24, 78), 'A');
    EXPECT_EQ(pc->ScreenChar(24, 79), 'B');
  }
}

}  // namespace
