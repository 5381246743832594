// The keyboard and the key script, the --screen snapshots and the trace, and
// the ways a run ends (exit, INT 18h, an exhausted script).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::ReadHost;

// Runs body on a fresh machine with the key script; the run's status.
struct KeyRun {
  // The whole run happens inside this constructor, so a test reads its results as soon as the
  // KeyRun exists, and body must not refer to the KeyRun being built. The key script counts as
  // given even when it is empty. If the boot fails, body never runs and status keeps its -1.
  explicit KeyRun(const std::string& keys, const std::function<void()>& body) {
    vpc::BootOptions options;
    options.keysGiven = true;
    options.keys = keys;
    options.screenFile = m.Dir() + "/screen.txt";
    options.traceFile = m.Dir() + "/trace.txt";
    pc = m.Boot(options);
    if (pc) status = pc->Run(body);
  }
  std::string Screens() const { return ReadHost(m.Dir() + "/screen.txt"); }
  std::string TraceFile() const { return ReadHost(m.Dir() + "/trace.txt"); }
  size_t Snapshots(const std::string& reason) const {
    // The tag matches the tail of a snapshot's header line, such as "--- screen 2: key wait ---",
    // so the count holds whatever number the screen has.
    std::string all = Screens(), tag = ": " + reason + " ---\n";
    size_t n = 0;
    for (size_t at = all.find(tag); at != std::string::npos; at = all.find(tag, at + 1)) ++n;
    return n;
  }
  // Members are destroyed in reverse order, so the session in pc goes before the machine it was
  // booted from. Keep m declared first.
  TempMachine m;
  std::unique_ptr<vpc::Session> pc;
  int status = -1;
};

// How many looks find nothing before one finds a key (up to 20).
int LooksBeforeKey(uint16_t* key) {
  // The result is the number of empty looks before the successful one: with "~3{Esc}" looks 0, 1
  // and 2 find nothing and look 3 returns 3. The limit of 20 keeps a key that never shows up from
  // looping forever, and gives -1.
  for (int n = 0; n < 20; ++n)
    if (BiosPeekKey(key)) return n;
  return -1;
}

TEST(KeyScript, KeysAndScanCodes) {
  std::vector<uint16_t> keys;
  // Fifteen keys, one for each read below. The plain blanks only separate keys, so a blank that is
  // to be typed needs {Space}. A brace or tilde is typed as {{} or {~}, while a lone } stands for
  // itself, and key names may be in lower case.
  KeyRun run("{Enter} a A{Esc}{Space}{Tab}{Backspace}{Up}{down}{F1}{F10}{{}{~}}5", [&] {
    for (int i = 0; i < 15; ++i) keys.push_back(BiosReadKey());
  });
  EXPECT_EQ(run.status, 0);
  // The high byte is the scan code and the low byte the character: a and A share scan code 1E and
  // differ in 61 and 41. Arrows and function keys have 0 as their character.
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1C0D, 0x1E61, 0x1E41, 0x011B, 0x3920, 0x0F09,
                                         0x0E08, 0x4800, 0x5000, 0x3B00, 0x4400, 0x1A7B,
                                         0x297E, 0x1B7D, 0x0635}));
}

TEST(KeyScript, AKeyAtThePromptComesOnlyToAWait) {
  uint16_t key = 0;
  int looks = 0;
  uint16_t read = 0;
  // All 20 looks come back empty, and only then does the read wait. That wait takes the x and
  // leaves the one key wait snapshot.
  KeyRun run("x", [&] {
    looks = LooksBeforeKey(&key);
    read = BiosReadKey();
  });
  EXPECT_EQ(looks, -1) << "looks never see a key typed at the prompt";
  EXPECT_EQ(read, 0x2D78);
  EXPECT_EQ(run.Snapshots("key wait"), 1u);
}

TEST(KeyScript, TypedAheadKeysAndLooks) {
  struct Case {
    const char* script;
    int looks;   // before the Esc is seen
  };
  // The number after ~ is how many looks find nothing before the key arrives; no number means 0.
  // Counts here must stay below the 20 looks of LooksBeforeKey.
  const Case cases[] = {{"~{Esc}", 0}, {"~3{Esc}", 3}, {"~0{Esc}", 0}, {"~12{Esc}", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The value -2 is neither a count nor the -1 of LooksBeforeKey, so a body that never ran
    // cannot pass for a result.
    int looks = -2;
    uint16_t key = 0, read = 0;
    KeyRun run(c.script, [&] {
      looks = LooksBeforeKey(&key);
      read = BiosReadKey();
    });
    EXPECT_EQ(looks, c.looks);
    EXPECT_EQ(key, 0x011B) << "the look leaves the key in the queue";
    EXPECT_EQ(read, 0x011B);
    EXPECT_EQ(run.Snapshots("key wait"), 0u) << "no wait: the key was there";
  }
}

TEST(KeyScript, TypedAheadAfterAPromptKeyArrivesOnceThatOneIsRead) {
  int before = 0, after = 0;
  uint16_t first = 0, key = 0;
  KeyRun run("{Enter} ~{Esc} ~2{F1}", [&] {
    before = LooksBeforeKey(&key);
    first = BiosReadKey();
    after = LooksBeforeKey(&key);
    // Takes the Esc out of the queue. A look leaves its key there, so without this read the next
    // looks would find Esc again instead of F1.
    BiosReadKey();
    // The factor keeps both counts readable in one number: 0 looks for Esc plus 100 * 2 for F1
    // gives 200.
    after += 100 * LooksBeforeKey(&key);
  });
  EXPECT_EQ(before, -1);
  EXPECT_EQ(first, 0x1C0D);
  EXPECT_EQ(after, 200) << "Esc at the first look, F1 after two empty looks";
  EXPECT_EQ(key, 0x3B00);
}

TEST(KeyScript, AWaitTakesATypedAheadKeyAtOnce) {
  uint16_t read = 0;
  // Nobody looks before this read, so the five empty looks are still outstanding; the wait returns
  // Esc without them.
  KeyRun run("~5{Esc}", [&] { read = BiosReadKey(); });
  EXPECT_EQ(read, 0x011B);
}

TEST(KeyScript, DosCharacterInputSplitsExtendedKeys) {
  std::vector<int> chars;
  KeyRun run("{Up}a{F1}{Enter}", [&] {
    // Four keys make six reads, because a key without a character comes as 0 and then its scan
    // code: Up, 0x4800, gives 0 and 72.
    for (int i = 0; i < 6; ++i) chars.push_back(DosReadKeyNoEcho());
  });
  EXPECT_EQ(chars, (std::vector<int>{0, 72, 'a', 0, 0x3B, 13}));
}

TEST(KeyScript, AnExhaustedScriptEndsTheRunWithStatusThree) {
  bool after = false;
  KeyRun run("a", [&] {
    uint8_t* screen = VideoMemory(0xB800);
    // Characters and attributes alternate in video memory. The literal is split because in "\x1FA"
    // the A would be read as another hex digit of the escape.
    memcpy(screen, "W\x1F" "A\x1F" "I\x1F" "T\x1F", 8);
    BiosReadKey();
    // The script's only key went to the first read. This one finds nothing left and ends the run,
    // so the line after it is never reached.
    BiosReadKey();
    after = true;
  });
  EXPECT_EQ(run.status, vpc::STATUS_KEYS_EXHAUSTED);
  EXPECT_FALSE(after);
  EXPECT_EQ(run.Snapshots("key wait"), 2u);
  EXPECT_EQ(run.Snapshots("exit"), 1u);
  std::string screens = run.Screens();
  size_t second = screens.find("--- screen 2: key wait ---\n");
  ASSERT_NE(second, std::string::npos);
  // Skips the 27 characters of the header line and the 11 of "cursor 0 0" with its line end. The
  // second number holds only while the cursor's row and column have one digit each.
  EXPECT_EQ(screens.compare(second + 27 + 11, 4, "WAIT"), 0) << "the screen as it was drawn";
  EXPECT_EQ(run.pc->TraceLines().back(), "end 3");
}

TEST(Snapshots, CodePageGlyphsAndAttributeRowsOfTheScreenFile) {
  KeyRun run("", [&] {
    uint8_t* screen = VideoMemory(0xB800);
    // 80 columns by 25 rows at two bytes a cell make 4000 bytes.
    for (int i = 0; i < 4000; i += 2) {
      screen[i] = 0;        // code 0 shows as a blank
      screen[i + 1] = 0x17;
    }
    const uint8_t row0[] = {201, 205, 187, 'A', 4, 251, 0x01, 0x7F, 0xE1};
    for (size_t i = 0; i < sizeof row0; ++i) screen[i * 2] = row0[i];
    // Byte 1 is the attribute of the top left cell, so only the first pair of digits in the
    // attribute rows becomes 4E.
    screen[1] = 0x4E;
    screen[(24 * 80 + 79) * 2] = 'z';
    BiosSetCursor(17, 40);
  });
  EXPECT_EQ(run.status, 0);
  std::string expected = "--- screen 1: exit ---\ncursor 17 40\n";
  // Nine glyphs and 71 blanks fill the 80 columns. The padding counts glyphs, not bytes, since
  // most of these take several bytes in UTF-8.
  expected += "╔═╗A♦√☺⌂ß" + std::string(71, ' ') + "\n";
  for (int r = 1; r < 24; ++r) expected += std::string(80, ' ') + "\n";
  expected += std::string(79, ' ') + "z\n";
  std::string plain;
  for (int c = 0; c < 80; ++c) plain += "17";
  expected += "4E" + plain.substr(2) + "\n";
  for (int r = 1; r < 25; ++r) expected += plain + "\n";
  EXPECT_EQ(run.Screens(), expected);
  // ScreenText has no snapshot header, so the comparison starts after the first line end.
  EXPECT_EQ(run.pc->ScreenText(), expected.substr(expected.find('\n') + 1));
  EXPECT_EQ(run.pc->ScreenRow(0).substr(0, 9), "╔═╗") << "three glyphs of three bytes";
}

TEST(Trace, OutputLinesExitAndRestart) {
  bool after = false;
  KeyRun exitRun("", [&] {
    // The trace works by lines, not by calls: "wor" is held back until the next call completes it
    // as "world".
    RtPutStdout("hello\nwor");
    RtPutStdout("ld\n");
    RtPutStderr("oops\n");
    uint16_t done;
    // The 9 bytes include CR LF, which Stdout keeps and the trace drops. "tail" has no line end
    // and still gets its trace line, ahead of "end 7", when the run exits.
    DosWrite(1, "raw\r\ntail", 9, &done);
    DosExit(7);
    after = true;
  });
  EXPECT_EQ(exitRun.status, 7);
  EXPECT_FALSE(after);
  EXPECT_EQ(exitRun.pc->TraceLines(),
            (std::vector<std::string>{"stdout hello", "stdout world", "stderr oops",
                                      "stdout raw", "stdout tail", "end 7"}));
  EXPECT_EQ(exitRun.TraceFile(),
            "stdout hello\nstdout world\nstderr oops\nstdout raw\nstdout tail\nend 7\n");
  EXPECT_EQ(exitRun.pc->Stdout(), "hello\nworld\nraw\r\ntail");
  EXPECT_EQ(exitRun.pc->Stderr(), "oops\n");

  KeyRun restart("", [&] {
    BiosRestart();
    after = true;
  });
  EXPECT_EQ(restart.status, 0);
  EXPECT_FALSE(after) << "INT 18h ends the run on the virtual PC";
  EXPECT_EQ(restart.pc->TraceLines(), (std::vector<std::string>{"restart", "end 0"}));
  // The restart snapshot takes the place of the exit one.
  EXPECT_EQ(restart.Snapshots("restart"), 1u);
  EXPECT_EQ(restart.Snapshots("exit"), 0u);
}

int16_t EchoArgs(int16_t argc, char** argv) {
  for (int16_t i = 0; i < argc; ++i) {
    RtPutStdout(argv[i]);
    RtPutStdout("\n");
  }
  // The null after the last argument is part of what is checked: 42 means it was there.
  return argv[argc] == nullptr ? 42 : 1;
}

TEST(RunProgram, ArgvZeroIsTheMachinesProgram) {
  TempMachine m;
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  // Only two arguments are passed; the program's DOS path is put in front of them as argv[0].
  EXPECT_EQ(pc->RunProgram(EchoArgs, {"/undo", "x"}), 42);
  EXPECT_EQ(pc->Stdout(), "A:\\RESCUE.EXE\n/undo\nx\n");
}

}  // namespace
