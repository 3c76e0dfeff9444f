// SPDX-License-Identifier: GPL-3.0-or-later
// The merger on hostile exports, as a user meets it: a ZIP bomb refused under a small address
// space and merged once --max-size allows it, a ZIP of two chats, and authors whose names would
// drive the terminal.
#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "cli/TerminalText.h"
#include "tests/cli/Subprocess.h"
#include "tests/support/ZipFixture.h"

namespace pairloom::cli::testing {
namespace {

using pairloom::testing::StateEntrySize;
using pairloom::testing::WriteFile;
using pairloom::testing::WriteZip;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned long long kAddressSpace = 0;  // a sanitizer's shadow memory takes far more
#else
constexpr unsigned long long kAddressSpace = 512ull << 20;
#endif

const std::string kChatEnd = "\n[05.03.08, 00:01:00] Boris: two\n";

TEST(MaxSize, TakesBytesOrASuffixAndRefusesTheRest) {
  struct Case {
    const char* value;
    std::uint64_t bytes;  // 0: refused
  };
  const Case cases[] = {{"4096", 4096},
                        {"64K", 64ull << 10},
                        {"3M", 3ull << 20},
                        {"2G", 2ull << 30},
                        {"5g", 5ull << 30},
                        {"", 0},
                        {"0", 0},
                        {"K", 0},
                        {"1T", 0},
                        {"-1", 0},
                        {"1.5G", 0},
                        {"2000000000G", 0},
                        {"99999999999999999", 0}};
  for (const Case& c : cases) {
    std::vector<std::string> words = {"pairloom-merge", std::string("--max-size=") + c.value, "L",
                                      "F"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    try {
      const CommandLine line = ParseCommandLine(static_cast<int>(words.size()), argv.data());
      EXPECT_EQ(line.largestZipExpansion, c.bytes) << c.value;
    } catch (const UsageError& e) {
      EXPECT_EQ(c.bytes, 0u) << c.value << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("invalid size"), std::string::npos) << e.what();
    }
  }
  std::string words[] = {"pairloom-merge", "L", "F"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  EXPECT_EQ(ParseCommandLine(3, argv).largestZipExpansion, std::uint64_t{1} << 30);
}

TEST(ZipEndToEnd, BombIsRefusedWithinASmallAddressSpaceAndMergedOnceAllowed) {
  const TempDir root;
  // 8 MiB of one letter deflate to about 8 KiB: past a bound of 1 MiB at a thousandfold.
  const std::string chat =
      "[05.03.08, 00:00:00] Anna: " + std::string(std::size_t{8} << 20, 'x') + kChatEnd;
  const std::string zip = WriteZip(root.File("big.zip"), {{"chat.txt", chat}});
  RunOptions limited;
  limited.addressSpace = kAddressSpace;
  limited.watchdogSeconds = 20;

  // A few hundred bytes that state four gigabytes, under the default bound, on both roads.
  const std::string stated =
      WriteZip(root.File("stated.zip"), {{"chat.txt", "[05.03.08, 00:00:00] Anna: x" + kChatEnd}});
  StateEntrySize(stated, "chat.txt", 0xFFFFFFF0u);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--summary"}}) {
    std::vector<std::string> words = {"--lead=Anna", "-e", "utf-8", stated};
    words.insert(words.begin(), extra.begin(), extra.end());
    const RunResult refused = RunMerge(words, limited);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("beyond 1 GiB: refused as a likely decompression bomb; "
                               "pairloom-merge --max-size=SIZE"),
              std::string::npos)
        << refused.err;
  }

  const RunResult low = RunMerge({"--max-size=1M", "--lead=Anna", "-e", "utf-8", zip}, limited);
  EXPECT_EQ(low.exitCode, 2) << low.err;
  EXPECT_NE(low.err.find("beyond 1 MiB"), std::string::npos) << low.err;
  const RunResult check = RunMerge({"--max-size=1M", "--check", zip}, limited);
  EXPECT_EQ(check.exitCode, 1) << check.err;
  EXPECT_NE(check.out.find("decompression bomb"), std::string::npos) << check.out;

  const RunResult allowed =
      RunMerge({"--max-size=16M", "--lead=Anna", "-e", "utf-8", "-q", zip}, limited);
  EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
  EXPECT_EQ(allowed.out.size(), std::string("05.03.2008\r\n00:00, Anna:\t").size() + chat.size() -
                                    kChatEnd.size() - 27 + 2 +
                                    std::string("00:01, Boris:\ttwo\r\n").size());
}

TEST(ZipEndToEnd, TwoChatsInOneArchiveAreNamedAndNeitherIsMerged) {
  const TempDir root;
  const std::string zip = WriteZip(
      root.File("two.zip"), {{"note.txt", "milk, bread\n"},
                             {"Chat with Boris.txt", "[05.03.08, 00:00:00] Anna: hi" + kChatEnd},
                             {"Chat with Vera.txt", "[06.03.08, 10:00:00] Vera: hello\n"}});
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--lead=Anna", zip},
                                                {"--lead=Anna", "--summary", zip},
                                                {"--list", zip}}) {
    const RunResult result = RunMerge(words);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("two chats exported as text, Chat with Boris.txt and Chat with "
                              "Vera.txt"),
              std::string::npos)
        << result.err;
  }
}

TEST(ZipEndToEnd, AuthorsThatWouldDriveTheTerminalAreShownEscaped) {
  const TempDir root;
  // An author who sets the window's title and rings the bell, and one with a C1 control.
  const std::string evil = "C\x1b]0;PWN\a";
  const std::string chatPath = root.File("chat.txt");
  std::string chat =
      "[05.03.08, 00:00:00] " + evil + ": one\n[05.03.08, 00:01:00] D\xC2\x9B" + "2J: two\n";
  WriteFile(chatPath, chat);
  const std::string shown = "C\\e]0;PWN\\a";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--list", chatPath}, {"--lead=Nobody", chatPath}}) {
    const RunResult result = RunMerge(words);
    const std::string all = result.out + result.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\a'), std::string::npos) << all;
    EXPECT_EQ(all.find("\xC2\x9B"), std::string::npos) << all;
    EXPECT_NE(all.find(shown), std::string::npos) << all;
    EXPECT_NE(all.find("D\\u009b2J"), std::string::npos) << all;
  }

  // A group of a thousand authors, in a chat's text or a JSON chat of no type that its
  // authors tell a group: the refusal names the first few and counts the rest.
  std::string group;
  std::string json = R"({"name": "Crowd", "messages": [)";
  for (int i = 0; i < 1000; ++i) {
    const std::string author = "Author" + std::to_string(i);
    group += "[05.03.08, 00:00:00] " + author + ": hi\n";
    json += std::string(i > 0 ? "," : "") + R"({"id": )" + std::to_string(i + 1) +
            R"(, "type": "message", "date_unixtime": "1204664400", "from": ")" + author +
            R"(", "from_id": "user)" + std::to_string(i + 1) + R"(", "text": "hi"})";
  }
  WriteFile(chatPath, group);
  const std::string jsonPath = root.File("crowd.json");
  WriteFile(jsonPath, json + "]}");
  for (const std::string& path : {chatPath, jsonPath}) {
    const RunResult refused = RunMerge({"--lead=Author1", path});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("Author0, Author1"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Author9 and 990 more"), std::string::npos) << refused.err;
    EXPECT_LT(refused.err.size(), 1000u) << refused.err;
  }
}

TEST(TerminalText, EveryControlIsEscapedAndTheRestKept) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain ASCII and \xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0",
       "plain ASCII and \xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0"},
      {"\x1b[2J\x1b]0;t\a", "\\e[2J\\e]0;t\\a"},
      {"tab\there\r\nnext", "tab\\there\\r\\nnext"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi\xC2\x9B"
       "1m and \xC2\xA0 kept",
       "csi\\u009b1m and \xC2\xA0 kept"},
      {"lone \xC2", "lone \xC2"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownOnTerminal(c.text), c.shown) << c.text;
    // Shown once is shown for good: what a message already escaped stays as it is.
    EXPECT_EQ(ShownOnTerminal(ShownOnTerminal(c.text)), c.shown) << c.text;
  }
  EXPECT_EQ(ShownLine("a\x1b\n"), "a\\e\n");
  EXPECT_EQ(NamesListed({"a", "b\x1b"}), "a, b\\e");
  // What the user gave is echoed whole up to its bound, else cut at a character's start.
  EXPECT_EQ(Echoed("Boris"), "Boris");
  EXPECT_EQ(Echoed(std::string(80, '9')), std::string(80, '9'));
  EXPECT_EQ(Echoed(std::string(128 * 1024, '9')), std::string(80, '9') + "…");
  EXPECT_EQ(Echoed("ab\xD0\x90\xD0\x91", 3), "ab…");
  EXPECT_EQ(NamesListed({"1", "2", "3", "4"}, 3), "1, 2, 3, 4");
  EXPECT_EQ(NamesListed({"1", "2", "3", "4", "5"}, 3), "1, 2, 3 and 2 more");
}

}  // namespace
}  // namespace pairloom::cli::testing
