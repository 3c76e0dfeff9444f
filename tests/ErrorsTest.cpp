// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of the failures and the error box's full-stop rule.
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/OsServices.h"
#include "tests/support/Rows.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

struct FullStopRow {
  const char* label;
  std::string message;
  std::string shown;
};

class FullStopRule : public ::testing::TestWithParam<FullStopRow> {};

TEST_P(FullStopRule, AppendsAFullStopAfterLettersAndDigitsOnly) {
  EXPECT_EQ(CompleteErrorMessage(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(CompleteErrorMessage, FullStopRule,
                         ::testing::Values(FullStopRow{"a letter", "Stream read error",
                                                       "Stream read error."},
                                           FullStopRow{"a digit", "Ends in 9", "Ends in 9."},
                                           FullStopRow{"a full stop", "Already.", "Already."},
                                           FullStopRow{"a blank", "Blank ", "Blank "},
                                           FullStopRow{"an exclamation mark", "Bang!", "Bang!"},
                                           FullStopRow{"a parenthesis", "(paren)", "(paren)"},
                                           // '/' is 47, above the full stop
                                           FullStopRow{"a slash", "slash/", "slash/."},
                                           // a Cyrillic byte is above 46 too
                                           FullStopRow{"a Cyrillic byte", "\xC0", "\xC0."},
                                           FullStopRow{"nothing", "", ""}),
                         testing::ByLabel());

TEST(FailureMessages, WordForWord) {
  EXPECT_EQ(EReadError().Message(), "Stream read error");
  EXPECT_EQ(EWriteError().Message(), "Stream write error");
  EXPECT_EQ(EFOpenError("/a/b.txt", "Gone").Message(), "Cannot open file \"/a/b.txt\". Gone");
  EXPECT_EQ(EFCreateError("/a/b.txt", "Gone").Message(), "Cannot create file \"/a/b.txt\". Gone");
}

TEST(SysErrorMessage, TrimsTrailingBlanksAndFullStops) {
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  const std::string text = SysErrorMessage(EACCES);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_GT(static_cast<unsigned char>(text.back()), ' ');
}

TEST(ExpandFileName, ResolvesAgainstTheCurrentDirectoryByName) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ExpandFileName("a/b.txt"), cwd + "/a/b.txt");
  EXPECT_EQ(ExpandFileName("./a/../b.txt"), cwd + "/b.txt");
  EXPECT_EQ(ExpandFileName("/x//y/./z/"), "/x/y/z/");
  EXPECT_EQ(ExpandFileName("/.."), "/");
}

}  // namespace
}  // namespace pairloom
