// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of the failures and the error box's full-stop rule.
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/OsServices.h"

namespace pairloom {
namespace {

TEST(CompleteErrorMessage, AppendsAFullStopAfterLettersAndDigitsOnly) {
  struct Case {
    std::string message;
    std::string shown;
  } cases[] = {
      {"Stream read error", "Stream read error."},
      {"Ends in 9", "Ends in 9."},
      {"Already.", "Already."},
      {"Blank ", "Blank "},
      {"Bang!", "Bang!"},
      {"(paren)", "(paren)"},
      {"slash/", "slash/."},  // '/' is 47, above the full stop
      {"\xC0", "\xC0."},      // a Cyrillic byte is above 46 too
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteErrorMessage(c.message), c.shown) << c.message;
}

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
