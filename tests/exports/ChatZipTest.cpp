// SPDX-License-Identifier: GPL-3.0-or-later
// Which entry of a ZIP is the chat: the one whose first bytes read as a chat exported as text,
// whatever its place among the media; the detector and the opening agree on it.
#include <gtest/gtest.h>

#include "exports/SourceKind.h"
#include "exports/ZipArchive.h"
#include "tests/support/Files.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipFixture.h"
#include "transcript/ExportOpening.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

using testing::TempDir;
using testing::WriteZip;
using testing::ZipEntries;

const std::string kChat =
    "[05.03.08, 00:00:00] Anna: one\n[05.03.08, 00:01:00] Boris: two\n[05.03.08, 00:02:00] Anna: "
    "three\n";
const std::string kOtherChat = "[06.03.08, 10:00:00] Vera: hello\n";
// An attachment sent in the chat, named like the chat and read first by a name's rule.
const std::string kAttachment = "shopping list\nmilk\nbread\n";

struct EntryCase {
  const char* label;
  ZipEntries entries;
  SourceKind detected;
  // The chat's entry, or words the refusal holds.
  std::string entry;
  std::vector<std::string> refusal;
  bool firstDamaged = false;  // the first entry's packed bytes spoilt, so that it can't be read
};

// Spoils the packed bytes of the archive's first entry: its CRC no longer matches.
void DamageFirstEntry(const std::string& path) {
  std::string bytes = testing::ReadFile(path);
  const auto u16 = [&bytes](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const std::size_t data = 30 + u16(26) + u16(28);
  for (std::size_t i = data; i < data + 4; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  testing::WriteFile(path, bytes);
}

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.label; }

class ChatZipEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ChatZipEntry, IsTheOneThatReadsAsAChat) {
  const EntryCase& c = GetParam();
  const TempDir dir;
  const std::string path = WriteZip(dir.File("chat.zip"), c.entries);
  if (c.firstDamaged) DamageFirstEntry(path);
  EXPECT_EQ(DetectSource(path).kind, c.detected);
  const ZipArchive archive(path);
  if (c.refusal.empty()) {
    EXPECT_EQ(ChatTextEntry(archive, path), c.entry);
    // The opening reads that entry: the chat's three messages, none of the attachment's lines.
    const ChatText chat = ReadChat(path, SourceKind::kChatTextZip, DateOrder::kDayMonthYear);
    EXPECT_EQ(chat.messages.size(), 3u);
    EXPECT_EQ(chat.authors, (std::vector<std::string>{"Anna", "Boris"}));
    return;
  }
  for (const auto& read :
       {std::function<void()>([&] { ChatTextEntry(archive, path); }), std::function<void()>([&] {
          ReadChat(path, SourceKind::kChatTextZip, DateOrder::kDayMonthYear);
        })}) {
    try {
      read();
      ADD_FAILURE() << "no refusal";
    } catch (const EExportUnusable& e) {
      for (const std::string& word : c.refusal)
        EXPECT_NE(e.Message().find(word), std::string::npos) << word << " in " << e.Message();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ChatZipEntry,
    ::testing::Values(
        EntryCase{"ChatAloneWithItsMedia",
                  {{"Media/photo.jpg", "\xFF\xD8\xFF"}, {"WhatsApp Chat.txt", kChat}},
                  SourceKind::kChatTextZip,
                  "WhatsApp Chat.txt",
                  {}},
        EntryCase{"AttachmentNamedTxtBeforeTheChat",
                  {{"list.txt", kAttachment}, {"_chat.txt", kChat}},
                  SourceKind::kChatTextZip,
                  "_chat.txt",
                  {}},
        EntryCase{"UnreadableTxtBeforeTheChat",
                  {{"broken.txt", kAttachment}, {"chat.txt", kChat}},
                  SourceKind::kChatTextZip,
                  "chat.txt",
                  {},
                  true},
        EntryCase{
            "ChatNamedInCapitals", {{"CHAT.TXT", kChat}}, SourceKind::kChatTextZip, "CHAT.TXT", {}},
        EntryCase{"OnlyAnAttachment",
                  {{"list.txt", kAttachment}, {"photo.jpg", "\xFF\xD8\xFF"}},
                  SourceKind::kUnrecognised,
                  "",
                  {"holds no chat"}},
        EntryCase{"TwoChats",
                  {{"first.txt", kChat}, {"list.txt", kAttachment}, {"second.txt", kOtherChat}},
                  SourceKind::kChatTextZip,
                  "",
                  {"first.txt", "second.txt", "two chats"}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pairloom
