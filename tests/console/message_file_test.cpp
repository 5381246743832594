// The shipped message file rescue/data/STRINGRC.DAT against every id the
// program shows: each one is there, loads as its own entry, has the kind
// its use needs (plain line, format with its "%s", answer list closed by
// "\0") and fits where it is shown (box lines in the 38 columns inside the
// frame, prompt label and answer on the prompt line, status lines with a
// path on row 24).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/message_ids.h"
#include "console/messages.h"
#include "support/console_support.h"
#include "base/state.h"
#include "support/source_tree.h"
#include "support/vpc_host_files.h"

using console_test::ConsoleMachine;

namespace {

struct Use {
  int16_t id;
  MessageUse kind;
  int param;  // a label's list, a format's or list's count, a column
};

// Every id the program uses, by the way it is shown: the program's own table.
const Use kUses[] = {
#define USE_OF(name, id, use, detail) {name, use, detail},
    RESCUE_MESSAGES(USE_OF)
#undef USE_OF
};

const size_t kBoxColumns = 38;      // columns 22-59 inside the frame
const size_t kStatusColumns = 79;   // columns 0-78 of row 24
const std::string kTypicalPath = "C:\\WINDOWS\\SYSTEM\\VMM32\\VFAT.VXD";

std::string ShippedFilePath() {
  return SourceTreePath("rescue/data/STRINGRC.DAT");
}

using vpc_test::ReadHost;

// The loaded texts, taken with LoadMessage on a machine that holds the
// shipped file: what the program itself will see.
class ShippedFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raw_ = new std::string(ReadHost(ShippedFilePath()));
    loaded_ = new std::map<int16_t, std::string>;
    ConsoleMachine m(*raw_);
    auto pc = m.Boot("");
    ASSERT_TRUE(pc);
    pc->Run([&] {
      for (const Use& use : kUses)
        if (LoadMessage(use.id))
          (*loaded_)[use.id] = std::string(MessageText, sizeof MessageText);
    });
  }
  static void TearDownTestSuite() {
    delete raw_;
    delete loaded_;
  }

  // The text of the id's own line in the file, as written there.
  static std::string RawText(int16_t id) {
    std::string key = "\r\n" + std::to_string(id) + "=";
    size_t at = raw_->find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return raw_->substr(at, raw_->find("\r\n", at) - at);
  }

  // The loaded text up to its first NUL.
  static std::string Text(int16_t id) { return std::string(loaded_->at(id).c_str()); }

  // The answers of a loaded list, and whether an empty string closes them
  // inside the buffer.
  static std::vector<std::string> Answers(int16_t id, bool* closed) {
    const std::string& buffer = loaded_->at(id);
    std::vector<std::string> answers;
    size_t at = 0;
    *closed = false;
    while (at < buffer.size()) {
      std::string answer(buffer.c_str() + at);
      if (answer.empty()) {
        *closed = true;
        break;
      }
      answers.push_back(answer);
      at += answer.size() + 1;
    }
    return answers;
  }

  static std::string* raw_;
  static std::map<int16_t, std::string>* loaded_;
};

std::string* ShippedFile::raw_ = nullptr;
std::map<int16_t, std::string>* ShippedFile::loaded_ = nullptr;

TEST_F(ShippedFile, IsAProfileFileOfAscendingIdsWithCrLfLineEnds) {
  ASSERT_FALSE(raw_->empty()) << ShippedFilePath();
  ASSERT_EQ(raw_->substr(raw_->size() - 2), "\r\n") << "the last line is ended";
  std::vector<std::string> lines;
  for (size_t at = 0; at < raw_->size();) {
    size_t lf = raw_->find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    ASSERT_GT(lf, at);
    ASSERT_EQ((*raw_)[lf - 1], '\r') << "a line ended by LF alone: " << raw_->substr(at, lf - at);
    lines.push_back(raw_->substr(at, lf - 1 - at));
    at = lf + 1;
  }

  bool inSection = false;
  int previous = -1;
  std::set<int> ids;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_LE(line.size() + 2, 259u) << "the reader cuts lines at 259 characters";
    EXPECT_EQ(line.find('\r'), std::string::npos);
    if (!inSection) {
      inSection = line == "[Strings]";
      continue;
    }
    ASSERT_NE(line[0], '[') << "one section only";
    size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos);
    std::string digits = line.substr(0, equals);
    ASSERT_FALSE(digits.empty());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    ASSERT_TRUE(digits == "0" || digits[0] != '0') << "no leading zeros";
    int id = std::stoi(digits);
    EXPECT_GT(id, previous) << "ids in ascending order";
    previous = id;
    ids.insert(id);
  }
  EXPECT_TRUE(inSection);

  std::set<int> used;
  for (const Use& use : kUses) used.insert(use.id);
  EXPECT_EQ(ids, used) << "the file holds exactly the ids the program uses";
}

TEST_F(ShippedFile, EveryIdLoadsWithTheKindItsUseNeeds) {
  for (const Use& use : kUses) {
    SCOPED_TRACE("id " + std::to_string(use.id));
    ASSERT_EQ(loaded_->count(use.id), 1u) << "the text does not load";
    std::string text = Text(use.id);

    if (use.kind == MESSAGE_LIST) {
      bool closed = false;
      std::vector<std::string> answers = Answers(use.id, &closed);
      EXPECT_TRUE(closed) << "the list must end with \\0";
      std::string raw = RawText(use.id);
      EXPECT_EQ(raw.substr(raw.size() - 2), "\\0");
      EXPECT_EQ(answers.size(), static_cast<size_t>(use.param));
      std::set<char> capitals;
      for (const std::string& a : answers) {
        EXPECT_TRUE(a[0] >= 'A' && a[0] <= 'Z') << "'" << a << "' cannot be chosen by its letter";
        EXPECT_TRUE(capitals.insert(a[0]).second) << "two answers begin with " << a[0];
      }
      continue;
    }

    // Everything else is one line: no "\0" cuts it short, and the program
    // sees the whole text of its own entry.
    EXPECT_EQ(RawText(use.id).find("\\0"), std::string::npos) << "a \\0 in a plain text";
    EXPECT_EQ(text, RawText(use.id)) << "another entry answers this id";

    if (use.kind == MESSAGE_BLANK) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_FALSE(text.empty());

    size_t percent = text.find('%');
    switch (use.kind) {
      case MESSAGE_FORMAT: {
        // Exactly the "%s" conversions its callers pass, nothing else.
        size_t count = 0;
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2)) {
          EXPECT_EQ(text.substr(at, 2), "%s") << text;
          ++count;
        }
        EXPECT_EQ(count, static_cast<size_t>(use.param)) << text;
        const MessageArg paths[] = {TextArg(kTypicalPath.c_str()), TextArg(kTypicalPath.c_str())};
        char line[260];
        uint16_t length = FormatMessage(line, sizeof line, text.c_str(), paths, 2);
        EXPECT_LE(length, kStatusColumns) << "a typical path no longer fits: " << line;
        break;
      }
      case MESSAGE_LABEL: {
        // A label is a format: only "%%" may stand in it.
        for (size_t at = percent; at != std::string::npos; at = text.find('%', at + 2))
          EXPECT_EQ(text.substr(at, 2), "%%") << text;
        bool closed = false;
        size_t longest = 0;
        for (const std::string& a : Answers(static_cast<int16_t>(use.param), &closed))
          longest = std::max(longest, a.size());
        EXPECT_LE(text.size() + longest, kBoxColumns) << "the prompt line leaves the box";
        EXPECT_EQ(text.back(), ' ') << "the answer would stick to the label";
        break;
      }
      case MESSAGE_BOX_LINE:
        EXPECT_EQ(percent, std::string::npos) << text;
        EXPECT_LE(text.size(), kBoxColumns) << "runs over the right frame: " << text;
        break;
      case MESSAGE_STATUS:
        EXPECT_EQ(percent, std::string::npos) << text;
        EXPECT_LE(text.size(), 70u) << text;
        break;
      case MESSAGE_SCREEN_LINE:
        EXPECT_EQ(percent, std::string::npos) << text;
        EXPECT_LE(use.param + text.size(), 79u) << "runs into the frame: " << text;
        break;
      case MESSAGE_MOVE_LABEL:
        EXPECT_EQ(percent, std::string::npos) << text;
        EXPECT_LE(text.size(), 10u) << "the path is written from column 10";
        break;
      case MESSAGE_STDOUT:
        EXPECT_EQ(percent, std::string::npos) << text;
        break;
      default:
        break;
    }
  }
}

}  // namespace
