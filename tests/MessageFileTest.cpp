// SPDX-License-Identifier: GPL-3.0-or-later
// Message file names, their time stamps, and reading a message's text.
#include "archive/MessageFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "base/Errors.h"

namespace pairloom {
namespace {

using testing::TempDir;

TEST(MessageFileName, DigitNameAndValidNameRule) {
  struct Case {
    const char* name;
    bool digitName;
    bool messageName;
  } cases[] = {
      {"123456789012.txt", true, true},
      {"123456789012.TXT", true, true},
      {".txt", false, false},
      {"12345678901a.txt", false, false},
      {"1234567890.1.txt", false, false},  // the base holds a period
      {"123456789012", true, false},       // no period: all of it is the base
      {"12345678901.txt", true, false},    // 15 characters
      {"1234567890123.txt", true, false},  // 17 characters
      {"202313011200.txt", true, true},    // the rule doesn't check the date
      {"", false, false},
      {"１２３４.txt", false, false},  // full-width digits are no ASCII digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDigitName(c.name), c.digitName) << c.name;
    EXPECT_EQ(IsMessageFileName(c.name), c.messageName) << c.name;
  }
}

TEST(FileNameToDateTime, DecodesValidNames) {
  struct Case {
    const char* name;
    DateTimeFields expected;
  } cases[] = {
      {"202302281530.txt", {2023, 2, 28, 15, 30}},  {"000101010000.txt", {1, 1, 1, 0, 0}},
      {"999912312359.txt", {9999, 12, 31, 23, 59}}, {"202402291200.txt", {2024, 2, 29, 12, 0}},
      {"200002291200.TXT", {2000, 2, 29, 12, 0}},
  };
  for (const auto& c : cases) {
    double expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(c.expected, expected));
    EXPECT_DOUBLE_EQ(FileNameToDateTime(c.name), expected) << c.name;
  }
  EXPECT_DOUBLE_EQ(FileNameToDateTime("202302281530.txt"), 44985.0 + 930.0 / 1440.0);
}

std::string ConvertMessage(const std::string& name, const LocaleSeparators& separators) {
  try {
    FileNameToDateTime(name, separators);
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(no failure)";
}

TEST(FileNameToDateTime, InvalidDatesFailWithTheDecodedFields) {
  const LocaleSeparators fallback;
  const LocaleSeparators russian{'.', ':', ','};
  struct Case {
    const char* name;
    const char* fallbackText;
    const char* russianText;
  } cases[] = {
      {"202302291200.txt", "2023/2/29 12:0:0.0", "2023.2.29 12:0:0,0"},
      {"190002291200.txt", "1900/2/29 12:0:0.0", "1900.2.29 12:0:0,0"},
      {"000001011200.txt", "0/1/1 12:0:0.0", "0.1.1 12:0:0,0"},
      {"202300011200.txt", "2023/0/1 12:0:0.0", "2023.0.1 12:0:0,0"},
      {"202313011200.txt", "2023/13/1 12:0:0.0", "2023.13.1 12:0:0,0"},
      {"202301001200.txt", "2023/1/0 12:0:0.0", "2023.1.0 12:0:0,0"},
      {"202301321200.txt", "2023/1/32 12:0:0.0", "2023.1.32 12:0:0,0"},
      {"202304311200.txt", "2023/4/31 12:0:0.0", "2023.4.31 12:0:0,0"},
      {"202301012400.txt", "2023/1/1 24:0:0.0", "2023.1.1 24:0:0,0"},
      {"202301011260.txt", "2023/1/1 12:60:0.0", "2023.1.1 12:60:0,0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertMessage(c.name, fallback),
              std::string("''") + c.fallbackText + "'' is not a valid date and time")
        << c.name;
    EXPECT_EQ(ConvertMessage(c.name, russian),
              std::string("''") + c.russianText + "'' is not a valid date and time")
        << c.name;
  }
}

TEST(FileNameToDateTime, ShortBaseGivesTheIntegerMessage) {
  EXPECT_EQ(ConvertMessage("2023010112.txt", {}), "'' is not a valid integer value");
  EXPECT_EQ(ConvertMessage(".txt", {}), "'' is not a valid integer value");
}

TEST(LocaleSeparators, FallBackInTheCLocale) {
  const LocaleSeparators s = CurrentLocaleSeparators();
  EXPECT_EQ(s.date, '/');
  EXPECT_EQ(s.time, ':');
  EXPECT_EQ(s.decimal, '.');
}

TEST(ReadMessageText, FlattensLineBreaksAndKeepsEveryOtherByte) {
  TempDir dir;
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  std::string allFlat = allBytes;
  allFlat[10] = ' ';
  allFlat[13] = ' ';
  struct Case {
    std::string content;
    std::string expected;
  } cases[] = {
      {"Hi\r\nthere\n", "Hi  there "},
      {"\r", " "},
      {"", ""},
      {"\xEF\xBB\xBFtab\there", "\xEF\xBB\xBFtab\there"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0", "\xCF\xF0\xE8\xE2\xE5\xF2  \xEC\xE8\xF0"},
      {allBytes, allFlat},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path = dir.Write("m" + std::to_string(n++) + ".txt", c.content);
    EXPECT_EQ(ReadMessageText(path), c.expected) << path;
  }
}

TEST(ReadMessageText, MissingFileNamesItsAbsolutePath) {
  TempDir dir;
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  try {
    ReadMessageText("gone/202301011200.txt");
    FAIL() << "no failure";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.path().string() +
                               "/gone/202301011200.txt\". No such file or directory");
  }
  std::filesystem::current_path(cwd);
}

// As root too: the read runs as an ordinary user who owns the file and took their own rights.
TEST(ReadMessageText, UnreadableFileFailsToOpen) {
  TempDir dir;
  const auto path = dir.Write("202301011200.txt", "secret");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const auto outcome = testing::RunAsUnprivilegedUser(dir, [&] { return ReadMessageText(path); });
  ASSERT_TRUE(outcome.has_value()) << "the read blocked";
  EXPECT_EQ(outcome->kind, "EFOpenError");
  EXPECT_EQ(*outcome, testing::OpenFailure(path, EACCES));
}

TEST(ReadMessageText, FifoReturnsWithoutBlocking) {
  TempDir dir;
  const auto path = dir.File("202301011200.txt");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // A blocking open would wait for a writer forever; run it apart so a regression fails.
  std::string text = "unset";
  std::atomic<bool> done{false};
  std::thread reader([&] {
    text = ReadMessageText(path);
    done = true;
  });
  // Seconds, so that a loaded machine does not pass for a blocked open.
  for (int i = 0; i < 1000 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    // Unblock the reader so the test can end, then fail.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    reader.join();
    if (fd >= 0) close(fd);
    FAIL() << "reading a FIFO blocked";
  }
  reader.join();
  EXPECT_EQ(text, "");
}

TEST(ReadMessageText, DirectoryFailsToOpen) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "202301011200.txt");
  EXPECT_THROW(ReadMessageText(dir.File("202301011200.txt")), EFOpenError);
}

}  // namespace
}  // namespace pairloom
