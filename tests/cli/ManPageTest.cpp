// The manual page and --help describe the same options.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "Subprocess.h"

namespace pairloom::cli {
namespace {

std::set<std::string> OptionsNamedIn(const std::string& text) {
  std::set<std::string> options;
  const std::regex option(R"((^|[^\w-])(--[a-z][a-z0-9-]*[a-z0-9]|-[a-zA-Z])(?![\w-]))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert((*it)[2]);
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

}  // namespace
}  // namespace pairloom::cli
