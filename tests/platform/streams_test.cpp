// The run time's streams: text mode (LF <-> CR LF, Ctrl-Z ends the input),
// binary mode, fgets limits, append, errors and short writes.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::ReadHost;
using vpc_test::WriteHost;

// Reads the stream to its end with RtReadLine, size being both the buffer's length and the limit
// passed on. A failed open yields one marker entry, which tells it apart from an empty file, whose
// list is empty.
std::vector<std::string> Lines(const char* path, const char* mode, int16_t size = 100) {
  std::vector<std::string> lines;
  RtStream* s = RtOpenStream(path, mode);
  if (s == nullptr) return {"(no stream)"};
  std::vector<char> buffer(static_cast<size_t>(size));
  while (RtReadLine(buffer.data(), size, s) != nullptr) lines.push_back(buffer.data());
  RtCloseStream(s);
  return lines;
}

TEST(Streams, TextModeTranslatesAndCtrlZEndsTheInput) {
  TempMachine m;
  // The literal is split after \x1A because the a of "after" is a hex digit and would join the
  // escape.
  WriteHost(m.HostPath("C:\\IN.TXT"), std::string("one\r\ntwo\rtoo\r\nlast\x1A" "after\r\n"));
  // A CR LF pair split across the 512-byte read buffer.
  WriteHost(m.HostPath("C:\\EDGE.TXT"), std::string(511, 'x') + "\r\nend\r\n");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    EXPECT_EQ(Lines("C:\\IN.TXT", "r"),
              (std::vector<std::string>{"one\n", "two\rtoo\n", "last"}))
        << "CR LF reads as LF, a lone CR stays, Ctrl-Z ends";
    EXPECT_EQ(Lines("C:\\IN.TXT", "rb"),
              (std::vector<std::string>{"one\r\n", "two\rtoo\r\n", "last\x1A" "after\r\n"}));
    // The 511 x and the CR fill the first 512 bytes, and the LF opens the next block. Size 600
    // lets the whole line come back in one piece.
    EXPECT_EQ(Lines("C:\\EDGE.TXT", "r", 600),
              (std::vector<std::string>{std::string(511, 'x') + "\n", "end\n"}));
    // Size 3 leaves room for two characters and the closing zero. "one" with its LF comes as "on"
    // and "e\n", so a translated LF counts as one character.
    EXPECT_EQ(Lines("C:\\IN.TXT", "r", 3),
              (std::vector<std::string>{"on", "e\n", "tw", "o\r", "to", "o\n", "la", "st"}))
        << "fgets reads size - 1 characters at most";

    RtStream* s = RtOpenStream("C:\\IN.TXT", "r");
    // A fatal assertion in a lambda leaves only the lambda; the checks after Run are still made.
    ASSERT_NE(s, nullptr);
    char bytes[64];
    // Counted after translation: 4 for "one\n", 8 for "two\rtoo\n" and 4 for "last" make 16.
    // Ctrl-Z and what follows it are not delivered, so the next read gives 0.
    EXPECT_EQ(RtReadBytes(bytes, sizeof bytes, s), 16);
    EXPECT_EQ(std::string(bytes, 16), "one\ntwo\rtoo\nlast");
    EXPECT_EQ(RtReadBytes(bytes, sizeof bytes, s), 0);
    EXPECT_EQ(RtCloseStream(s), 0);

    RtStream* w = RtOpenStream("C:\\OUT.TXT", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(RtWriteText("a\nb\n", w), 0);
    // The result counts the caller's 2 characters, although the LF takes two bytes on disk.
    EXPECT_EQ(RtWriteBytes("c\n", 2, w), 2);
    EXPECT_EQ(RtCloseStream(w), 0);
    RtStream* b = RtOpenStream("C:\\OUT.BIN", "wb");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RtWriteText("a\nb\r\n", b), 0);
    EXPECT_EQ(RtCloseStream(b), 0);
    // OUT.TXT was closed above, so its three lines are on disk before this stream adds the fourth
    // behind them.
    RtStream* a = RtOpenStream("C:\\OUT.TXT", "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RtWriteText("d\n", a), 0);
    EXPECT_EQ(RtCloseStream(a), 0);
  });
  EXPECT_EQ(ReadHost(m.HostPath("C:\\OUT.TXT")), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(ReadHost(m.HostPath("C:\\OUT.BIN")), "a\nb\r\n");
}

TEST(Streams, ErrorsAndFullDisks) {
  TempMachine m;
  // One free cluster of 512 bytes is all that D: offers, which sets the byte counts below.
  m.Drive('D', "d", "free=512, cluster=512");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    EXPECT_EQ(RtOpenStream("C:\\NONE.TXT", "r"), nullptr);
    EXPECT_EQ(RtErrno(), DOSERR_FILE_NOT_FOUND);
    EXPECT_STREQ(RtErrorText(RtErrno()), "No such file or directory");
    EXPECT_EQ(RtOpenStream("C:\\NODIR\\X.TXT", "w"), nullptr);
    EXPECT_STREQ(RtErrorText(RtErrno()), "No such file or directory");
    EXPECT_EQ(RtOpenStream("C:\\X.TXT", "r+"), nullptr) << "a mode the run time does not offer";
    // "abc\n" is 5 bytes on disk; of "de\nf" only "de" fits in the 2 left
    // of the drive's one cluster.
    RtStream* s = RtOpenStream("D:\\FULL.TXT", "w");
    ASSERT_NE(s, nullptr);
    // 505 bytes here and 5 for the next text make 510 of 512.
    EXPECT_EQ(RtWriteBytes(std::string(505, 'x').c_str(), 505, s), 505);
    EXPECT_EQ(RtWriteText("abc\n", s), 0);
    // "de" takes the last two bytes. The LF would need two more as CR LF, so the count returned is
    // 2 of 4.
    EXPECT_EQ(RtWriteBytes("de\nf", 4, s), 2);
    EXPECT_EQ(RtWriteText("more", s), -1);
    EXPECT_EQ(RtCloseStream(s), -1) << "the close reports the full disk";
    char line[8];
    // Opening for writing empties the file, which is why the host file is checked as empty after
    // the run.
    RtStream* w = RtOpenStream("D:\\FULL.TXT", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(RtReadLine(line, sizeof line, w), nullptr) << "a stream opened for writing";
    RtCloseStream(w);
    RtStatInfo info;
    EXPECT_EQ(RtStat("C:\\", &info), 0);
    EXPECT_EQ(info.attributes, ATTR_DIRECTORY);
    EXPECT_EQ(RtAccess("C:\\NONE.TXT"), -1);
  });
  EXPECT_EQ(ReadHost(m.HostPath("D:\\FULL.TXT")), "") << "rewritten by the second open";
}

}  // namespace
