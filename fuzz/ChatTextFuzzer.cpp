// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the reader of chats exported as text: any bytes give messages or a clean failure,
// every text is one line, every author a name, a file with CR LF or CR line ends reads as the
// same file with LF alone, and the file parsed in many parts side by side, of lines or of whole
// messages, reads as in one piece.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DateTime.h"
#include "exports/chattext/ChatText.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool Parse(std::string_view text, pairloom::ChatText& chat) {
  try {
    chat = pairloom::ParseChatText(text, "chat.txt", pairloom::DateOrder::kUnknown,
                                   pairloom::DateOrder::kDayMonthYear);
    return true;
  } catch (const pairloom::EExportError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pairloom::ChatText chat;
  const bool parsed = Parse(text, chat);
  if (!parsed) return 0;
  for (const auto& message : chat.messages) {
    if (message.text.find_first_of("\r\n") != std::string::npos) Fail("a text spans lines");
    if (message.author >= chat.authors.size()) Fail("a message has no author");
    const auto fields =
        pairloom::DecodeMessageTime(message.wallTime + pairloom::kUnixEpochMessageTime);
    if (fields.date.year < 1 || fields.date.month < 1 || fields.date.hour > 23)
      Fail("a time outside the calendar");
  }
  for (const auto& author : chat.authors)
    if (author.empty()) Fail("an empty author");

  struct Kept final : pairloom::ChatMessageSink {
    std::vector<pairloom::ChatMessage> messages;
    void Expect(std::size_t) override {}
    void Take(pairloom::ChatMessage message, const std::vector<std::string>&) override {
      messages.push_back(std::move(message));
    }
  } kept;
  const pairloom::ChatText split =
      pairloom::ParseChatText(text, "chat.txt", pairloom::DateOrder::kUnknown,
                              pairloom::DateOrder::kDayMonthYear, kept, {7, 1});
  if (split.authors != chat.authors || split.systemLines != chat.systemLines ||
      split.problems.size() != chat.problems.size() || kept.messages.size() != chat.messages.size())
    Fail("a parse in parts differs from the parse in one piece");
  for (std::size_t i = 0; i < chat.messages.size(); ++i)
    if (kept.messages[i].text != chat.messages[i].text ||
        kept.messages[i].wallTime != chat.messages[i].wallTime ||
        kept.messages[i].author != chat.messages[i].author ||
        kept.messages[i].line != chat.messages[i].line)
      Fail("a message parsed in parts differs");

  // In parts of whole messages, each cut where the time goes on.
  struct Part final : pairloom::ChatPartSink {
    std::vector<std::pair<std::int64_t, std::string>> taken;  // time, author and text
    void Take(std::int64_t wallTime, std::string_view author, std::string_view body,
              std::string_view continuation) override {
      std::string text(author);
      text += '\0';
      pairloom::AppendChatText(text, body, continuation);
      taken.emplace_back(wallTime, std::move(text));
    }
    void End() override {}
  };
  std::vector<std::unique_ptr<Part>> parts;
  const pairloom::ChatText inParts = pairloom::ParseChatTextInParts(
      text, "chat.txt", pairloom::DateOrder::kUnknown, pairloom::DateOrder::kDayMonthYear,
      [](std::int64_t before, std::int64_t wallTime) { return wallTime > before; },
      [&parts](const pairloom::ChatPart& part) -> pairloom::ChatPartSink& {
        parts.resize(part.count);
        parts[part.index] = std::make_unique<Part>();
        return *parts[part.index];
      },
      {7, 1});
  if (inParts.authors != chat.authors || inParts.systemLines != chat.systemLines ||
      inParts.problems.size() != chat.problems.size())
    Fail("a parse in parts of whole messages differs from the parse in one piece");
  std::size_t next = 0;
  for (const auto& part : parts)
    for (const auto& [wallTime, taken] : part->taken) {
      if (next == chat.messages.size()) Fail("a parse in parts of whole messages has more");
      const pairloom::ChatMessage& message = chat.messages[next++];
      if (wallTime != message.wallTime ||
          taken != chat.authors[message.author] + '\0' + message.text)
        Fail("a message parsed in parts of whole messages differs");
    }
  if (next != chat.messages.size()) Fail("a parse in parts of whole messages has fewer");

  // The same lines with CR LF ends.
  std::string crlf;
  for (const char c : text) {
    if (c == '\r') return 0;  // already has its own CRs
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  pairloom::ChatText again;
  if (!Parse(crlf, again)) Fail("CR LF line ends made the chat unreadable");
  if (again.messages.size() != chat.messages.size()) Fail("CR LF changed the messages");
  for (std::size_t i = 0; i < chat.messages.size(); ++i)
    if (again.messages[i].text != chat.messages[i].text ||
        again.messages[i].wallTime != chat.messages[i].wallTime)
      Fail("CR LF changed a message");

  // And with a CR alone.
  std::string cr(text);
  for (char& c : cr)
    if (c == '\n') c = '\r';
  pairloom::ChatText crAlone;
  if (!Parse(cr, crAlone)) Fail("CR line ends made the chat unreadable");
  if (crAlone.messages.size() != chat.messages.size() || crAlone.authors != chat.authors ||
      crAlone.systemLines != chat.systemLines)
    Fail("CR line ends changed the messages");
  for (std::size_t i = 0; i < chat.messages.size(); ++i)
    if (crAlone.messages[i].text != chat.messages[i].text ||
        crAlone.messages[i].wallTime != chat.messages[i].wallTime ||
        crAlone.messages[i].line != chat.messages[i].line)
      Fail("CR line ends changed a message");
  return 0;
}
