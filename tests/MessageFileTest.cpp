// SPDX-License-Identifier: GPL-3.0-or-later
// Message file names, their time stamps, and reading a message's text.
#include "archive/MessageFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/Errors.h"
#include "tests/support/Support.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

using testing::TempDir;

struct NameRuleRow {
  const char* label;
  const char* name;
  bool digitName;
  bool messageName;
};

class NameRules : public ::testing::TestWithParam<NameRuleRow> {};

TEST_P(NameRules, DigitNameAndValidName) {
  EXPECT_EQ(IsDigitName(GetParam().name), GetParam().digitName);
  EXPECT_EQ(IsMessageFileName(GetParam().name), GetParam().messageName);
}

INSTANTIATE_TEST_SUITE_P(
    MessageFileName, NameRules,
    ::testing::Values(
        NameRuleRow{"a message file name", "123456789012.txt", true, true},
        NameRuleRow{"upper-case extension", "123456789012.TXT", true, true},
        NameRuleRow{"extension alone", ".txt", false, false},
        NameRuleRow{"a letter among the digits", "12345678901a.txt", false, false},
        NameRuleRow{"a period in the base", "1234567890.1.txt", false, false},
        NameRuleRow{"no period, all of it the base", "123456789012", true, false},
        NameRuleRow{"15 characters", "12345678901.txt", true, false},
        NameRuleRow{"17 characters", "1234567890123.txt", true, false},
        NameRuleRow{"the rule does not check the date", "202313011200.txt", true, true},
        NameRuleRow{"empty", "", false, false},
        NameRuleRow{"full-width digits are no ASCII digits", "１２３４.txt", false, false}),
    testing::ByLabel());

struct ValidNameRow {
  const char* name;
  DateTimeFields expected;
};

class ValidNames : public ::testing::TestWithParam<ValidNameRow> {};

TEST_P(ValidNames, DecodeToTheirTimeStamps) {
  double expected = 0;
  ASSERT_TRUE(TryEncodeDateTime(GetParam().expected, expected));
  EXPECT_DOUBLE_EQ(FileNameToDateTime(GetParam().name), expected);
}

INSTANTIATE_TEST_SUITE_P(FileNameToDateTime, ValidNames,
                         ::testing::Values(ValidNameRow{"202302281530.txt", {2023, 2, 28, 15, 30}},
                                           ValidNameRow{"000101010000.txt", {1, 1, 1, 0, 0}},
                                           ValidNameRow{"999912312359.txt", {9999, 12, 31, 23, 59}},
                                           ValidNameRow{"202402291200.txt", {2024, 2, 29, 12, 0}},
                                           ValidNameRow{"200002291200.TXT", {2000, 2, 29, 12, 0}}),
                         [](const ::testing::TestParamInfo<ValidNameRow>& info) {
                           return testing::RowName(info.param.name);
                         });

TEST(FileNameToDateTime, DecodesToTheDayNumber) {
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

struct InvalidDateRow {
  const char* name;
  const char* fallbackText;
  const char* russianText;
};

class InvalidDates : public ::testing::TestWithParam<InvalidDateRow> {};

TEST_P(InvalidDates, FailWithTheDecodedFieldsInTheLocalesSeparators) {
  const LocaleSeparators fallback;
  const LocaleSeparators russian{'.', ':', ','};
  EXPECT_EQ(ConvertMessage(GetParam().name, fallback),
            std::string("''") + GetParam().fallbackText + "'' is not a valid date and time");
  EXPECT_EQ(ConvertMessage(GetParam().name, russian),
            std::string("''") + GetParam().russianText + "'' is not a valid date and time");
}

INSTANTIATE_TEST_SUITE_P(
    FileNameToDateTime, InvalidDates,
    ::testing::Values(
        InvalidDateRow{"202302291200.txt", "2023/2/29 12:0:0.0", "2023.2.29 12:0:0,0"},
        InvalidDateRow{"190002291200.txt", "1900/2/29 12:0:0.0", "1900.2.29 12:0:0,0"},
        InvalidDateRow{"000001011200.txt", "0/1/1 12:0:0.0", "0.1.1 12:0:0,0"},
        InvalidDateRow{"202300011200.txt", "2023/0/1 12:0:0.0", "2023.0.1 12:0:0,0"},
        InvalidDateRow{"202313011200.txt", "2023/13/1 12:0:0.0", "2023.13.1 12:0:0,0"},
        InvalidDateRow{"202301001200.txt", "2023/1/0 12:0:0.0", "2023.1.0 12:0:0,0"},
        InvalidDateRow{"202301321200.txt", "2023/1/32 12:0:0.0", "2023.1.32 12:0:0,0"},
        InvalidDateRow{"202304311200.txt", "2023/4/31 12:0:0.0", "2023.4.31 12:0:0,0"},
        InvalidDateRow{"202301012400.txt", "2023/1/1 24:0:0.0", "2023.1.1 24:0:0,0"},
        InvalidDateRow{"202301011260.txt", "2023/1/1 12:60:0.0", "2023.1.1 12:60:0,0"}),
    [](const ::testing::TestParamInfo<InvalidDateRow>& info) {
      return testing::RowName(info.param.name);
    });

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
