// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page and --help describe the same options.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "Subprocess.h"

namespace pairloom::cli {
namespace {

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Every "--long-option" and "-x" that stands as a word of its own ("pairloom-merge" holds none).
std::set<std::string> OptionsNamedIn(const std::string& text) {
  std::set<std::string> options;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && IsWordChar(text[i - 1]))) continue;
    std::size_t end = i + 1;
    if (text[end] == '-') ++end;
    const std::size_t nameStart = end;
    while (end < text.size() && IsWordChar(text[end])) ++end;
    while (end > nameStart && text[end - 1] == '-') --end;
    const std::size_t length = end - nameStart;
    const bool isLong = nameStart == i + 2;
    if (length == 0 || !std::isalpha(static_cast<unsigned char>(text[nameStart]))) continue;
    if (!isLong && length != 1) continue;
    options.insert(text.substr(i, end - i));
    i = end - 1;
  }
  return options;
}

// The manual page as plain text: roff's escaped minus is an ordinary hyphen here.
std::string ManPageText() {
  std::string page = testing::ReadFileBytes(PAIRLOOM_MAN_PAGE);
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  return page;
}

TEST(ManPage, NamesEveryOptionThatHelpNames) {
  const testing::RunResult help = testing::RunMerge({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  const std::set<std::string> inHelp = OptionsNamedIn(help.out);
  ASSERT_GE(inHelp.size(), 14u) << "the help lists long and short options";
  const std::string page = ManPageText();
  ASSERT_FALSE(page.empty()) << PAIRLOOM_MAN_PAGE;
  const std::set<std::string> inPage = OptionsNamedIn(page);
  for (const std::string& option : inHelp) EXPECT_TRUE(inPage.count(option)) << option;
  for (const std::string& option : inPage) EXPECT_TRUE(inHelp.count(option)) << option;
}

TEST(ManPage, CarriesTheProgramsVersion) {
  EXPECT_NE(ManPageText().find(std::string("\"Pairloom ") + PAIRLOOM_VERSION + "\""),
            std::string::npos);
}

}  // namespace
}  // namespace pairloom::cli
