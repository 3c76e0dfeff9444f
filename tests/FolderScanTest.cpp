// SPDX-License-Identifier: GPL-3.0-or-later
// The folder scan on real temporary folders.
#include "archive/FolderScan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tests/support/Support.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

using testing::NameList;
using testing::NamesOf;
using testing::TempDir;

NameList Collect(const std::string& folder) {
  MessageNameList list;
  list.Append("209901011200.txt");  // stale: replaced by every scan
  CollectMessageFiles(folder, list);
  return NamesOf(list);
}

TEST(FolderScan, MissingOrEmptyFolders) {
  TempDir dir;
  EXPECT_FALSE(HasTextFiles(dir.File("missing")));
  EXPECT_TRUE(Collect(dir.File("missing")).empty());
  EXPECT_FALSE(HasTextFiles(""));
  EXPECT_FALSE(HasTextFiles(dir.Folder()));
  EXPECT_TRUE(Collect(dir.Folder()).empty());
  dir.Write("notes.md", "x");
  EXPECT_FALSE(HasTextFiles(dir.Folder()));
  // The path of a file is no folder, with or without a final separator.
  const auto file = dir.Write("202301011200.txt", "x");
  EXPECT_FALSE(HasTextFiles(file));
  EXPECT_FALSE(HasTextFiles(file + "/"));
}

struct QuickTestRow {
  const char* label;
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

class QuickTestAndList : public ::testing::TestWithParam<QuickTestRow> {};

TEST_P(QuickTestAndList, QuickTestAcceptsWhatTheListRejects) {
  TempDir dir;
  for (const auto& f : GetParam().files) dir.Write(f, "x");
  for (const auto& f : GetParam().folders) std::filesystem::create_directory(dir.path() / f);
  EXPECT_TRUE(HasTextFiles(dir.Folder()));
  EXPECT_TRUE(HasTextFiles(dir.path().string()));
  EXPECT_TRUE(Collect(dir.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    FolderScan, QuickTestAndList,
    ::testing::Values(
        QuickTestRow{"odd names", {"notes.txt", "2023010112.txt", "12345678901a.txt"}, {}},
        QuickTestRow{"a folder named like a message", {}, {"202301011200.txt"}},
        QuickTestRow{"upper-case extension of another kind", {"README.TXT"}, {}}),
    testing::ByLabel());

TEST(FolderScan, ListsMessageFilesOfEveryKindInChronologicalOrder) {
  TempDir dir;
  dir.Write("202301021200.txt", "c");
  dir.Write("202212311200.txt", "a");
  dir.Write("202301011200.TXT", "b");  // listed as spelled on disk
  dir.Write("202313011200.txt", "d");  // fails only when decoded
  const auto readOnly = dir.Write("202401011200.txt", "e");
  chmod(readOnly.c_str(), 0444);
  dir.Write("sub/202301011300.txt", "sub-folders are not searched");
  dir.Write("202301011200.txt.bak", "x");
  // A dangling link is listed (it fails when read); a link to a directory is a directory.
  ASSERT_EQ(symlink("nowhere", dir.File("202501011200.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.File("202601011200.txt").c_str()), 0);
  ASSERT_EQ(symlink("202301021200.txt", dir.File("202701011200.txt").c_str()), 0);

  const NameList expected = {"202212311200.txt", "202301011200.TXT", "202301021200.txt",
                             "202313011200.txt", "202401011200.txt", "202501011200.txt",
                             "202701011200.txt"};
  EXPECT_EQ(Collect(dir.Folder()), expected);
  EXPECT_EQ(Collect(dir.path().string()), expected);
}

TEST(FolderScan, EmptyPathMeansTheCurrentDirectory) {
  TempDir dir;
  dir.Write("202301011200.txt", "x");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const NameList list = Collect("");
  const bool quick = HasTextFiles("");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(list, NameList{"202301011200.txt"});
  EXPECT_FALSE(quick);
}

// As root too: the scan runs as an ordinary user who owns the folder and can't list it.
TEST(FolderScan, UnreadableFolderGivesAnEmptyList) {
  TempDir dir;
  dir.Write("202301011200.txt", "x");
  ASSERT_EQ(chmod(dir.path().c_str(), 0300), 0);
  const auto outcome = testing::RunAsUnprivilegedUser(dir, [&] {
    std::string seen = HasTextFiles(dir.Folder()) ? "has text files" : "no text files";
    for (const auto& name : Collect(dir.Folder())) seen += ", " + name;
    return seen;
  });
  ASSERT_TRUE(outcome.has_value()) << "the scan blocked";
  EXPECT_EQ(*outcome, testing::Ok("no text files"));
}

TEST(FolderScan, QuickTestLooksPastManyEntries) {
  // Enough entries that a match in hash order lies past the first small directory read.
  TempDir dir;
  for (int i = 0; i < 3000; ++i) dir.Write("photo" + std::to_string(i) + ".jpg", "");
  EXPECT_FALSE(HasTextFiles(dir.Folder()));
  dir.Write("notes.TXT", "");
  EXPECT_TRUE(HasTextFiles(dir.Folder()));
}

TEST(FolderScan, CompactListIsInTheNameListOrder) {
  TempDir dir;
  NameList messages = {"202301021200.txt", "202212311200.txt", "202301011200.TXT",
                       "202313011200.txt"};
  for (const std::string& name : messages) dir.Write(name, "x");
  for (const char* name : {"notes.txt", "12345678901a.txt"}) dir.Write(name, "x");
  for (int i = 0; i < 500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "20%02d%02d%02d%02d%02d.%s", i * 7 % 90, i % 12 + 1,
                  i * 3 % 28 + 1, i % 24, i * 11 % 60, i % 5 == 0 ? "Txt" : "txt");
    dir.Write(name, "");
    messages.emplace_back(name);
  }
  std::filesystem::create_directory(dir.path() / "202301011300.txt");
  // The order of the definition itself: the locale's comparison with letter case ignored.
  const auto lowered = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::sort(messages.begin(), messages.end(), [&](const std::string& a, const std::string& b) {
    return std::strcoll(lowered(a).c_str(), lowered(b).c_str()) < 0;
  });
  messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
  const NameList names = Collect(dir.Folder());
  ASSERT_EQ(names.size(), messages.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], messages[i]) << i;
}

TEST(FolderScan, SortDecidesByEveryDigitAndKeepsTiesInTheOrderMet) {
  // Names that differ only in the first eight digits, only in the last four, only in the
  // letter case of their ending (a tie for the locale's comparison), appended out of order.
  const NameList appended = {"202301011201.txt", "202301011200.TXT", "202301011200.txt",
                             "202201011200.txt", "202301011200.Txt", "202301011159.txt",
                             "102301011200.txt"};
  MessageNameList list;
  for (const std::string& name : appended) list.Append(name);
  list.Sort();
  const NameList expected = {"102301011200.txt", "202201011200.txt", "202301011159.txt",
                             "202301011200.TXT", "202301011200.txt", "202301011200.Txt",
                             "202301011201.txt"};
  EXPECT_EQ(NamesOf(list), expected);
}

}  // namespace
}  // namespace pairloom
