// SPDX-License-Identifier: GPL-3.0-or-later
// A chat exported as text by the common messenger ("Export chat"): one message a header line
// (date, time, author, text) and the lines that continue it. The header's shape depends on the
// exporting phone's language and settings, so it is told from the whole file: bracketed or not,
// the date's order and separators, 12- or 24-hour clocks with their many markers, seconds or
// none. Times carry no zone: they are the phone's wall time and are used as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exports/Export.h"

namespace pairloom {

enum class DateOrder { kUnknown, kDayMonthYear, kMonthDayYear, kYearMonthDay };

struct ChatMessage {
  std::int64_t wallTime = 0;  // ms since 1970-01-01 00:00 of the phone's wall clock
  std::size_t author = 0;     // index in ChatText::authors
  std::string text;           // UTF-8, continuation lines joined by a space
  std::uint64_t line = 0;     // of its header
};

struct ChatText {
  std::vector<std::string> authors;  // in the order they first write
  std::vector<ChatMessage> messages;
  std::size_t systemLines = 0;  // notices (without an author, or an author's known one), left out
  DateOrder order = DateOrder::kUnknown;
  std::vector<ExportProblem> problems;
};

// Where a parse hands its messages, in the file's order, to a reader that keeps them in a shape
// of its own; the chat the parse returns then holds none.
class ChatMessageSink {
 public:
  virtual ~ChatMessageSink() = default;
  // At most this many messages follow.
  virtual void Expect(std::size_t messages) = 0;
  // `authors` so far: the message's author is among them.
  virtual void Take(ChatMessage message, const std::vector<std::string>& authors) = 0;
};

// How a parse shares a text among the processors: parts of whole lines, each at least
// `leastPartBytes` long, at most `mostParts` of them (0: one a processor, up to 8). Any
// split gives the same chat; tests split small texts finely to show it.
struct ChatParseSplit {
  std::size_t mostParts = 0;
  std::size_t leastPartBytes = std::size_t{1} << 20;
};

// Where a parse in parts hands one part's messages, on the part's own thread, in the file's order.
class ChatPartSink {
 public:
  virtual ~ChatPartSink() = default;
  // A message of `author` (as written, without the marks around it) at `wallTime`: its text is
  // AppendChatText's of `body` and `continuation` (without the line ends that close it), both
  // bytes of the chat, alive until the parse returns.
  virtual void Take(std::int64_t wallTime, std::string_view author, std::string_view body,
                    std::string_view continuation) = 0;
  // The part's last message was taken.
  virtual void End() = 0;
};

// Appends a message's text: `body`, then each line of `continuation` after a space, a stray CR
// in either made a space.
void AppendChatText(std::string& out, std::string_view body, std::string_view continuation);

// Whether a part may begin with a message at `wallTime` when the message before it is at `before`;
// asked on threads beside the caller's.
using ChatCutRule = std::function<bool(std::int64_t before, std::int64_t wallTime)>;

struct ChatPart {
  std::size_t index = 0, count = 0;
  std::size_t bytes = 0;    // of the chat's text
  std::int64_t before = 0;  // the wall time of the message before its first (not for the first)
};
// The sink of a part, asked for every part before any is parsed; it must outlive the parse. Where
// the file's first megabyte hid its shape (dates that tell their order only later), every part is
// asked for anew and parsed again: the sinks asked for before are then done with.
using ChatPartSinks = std::function<ChatPartSink&(const ChatPart&)>;

// A chat file cut short by another program while it was read: the bytes read were not the file's
// as it stood, nor as it stands now. The message names the file.
class EChatChangedWhileRead : public EExportError {
 public:
  using EExportError::EExportError;
};

// True when the text's first line that holds anything is a message header of a known shape.
bool LooksLikeChatText(std::string_view firstBytes);

// The chat's messages, dates in the order the file shows; where every date could be read either
// way, in `order`, or when that is kUnknown in the locale's (`localeOrder`) with a warning that
// says so. Throws EExportError naming the file when
// it can't be read or holds no message, EChatChangedWhileRead when it was cut short meanwhile.
ChatText ParseChatText(std::string_view text, const std::string& label, DateOrder order,
                       DateOrder localeOrder);
ChatText ReadChatText(const std::string& path, DateOrder order, DateOrder localeOrder);
// The same, each message handed to `sink` once complete, in the file's order, on the calling
// thread.
ChatText ParseChatText(std::string_view text, const std::string& label, DateOrder order,
                       DateOrder localeOrder, ChatMessageSink& sink,
                       const ChatParseSplit& split = {});
ChatText ReadChatText(const std::string& path, DateOrder order, DateOrder localeOrder,
                      ChatMessageSink& sink);

// The same parse, each part of whole messages handed to a sink of its own side by side, the parts
// cut only where `canCut` allows (a text where it allows nowhere is one part). The chat returned
// holds no message: its authors in the order they first write, its notices and its problems. The
// file is mapped rather than read (read where it can't be); one cut short by another program while
// mapped or read throws EChatChangedWhileRead naming it, once the parse has ended.
ChatText ParseChatTextInParts(std::string_view text, const std::string& label, DateOrder order,
                              DateOrder localeOrder, const ChatCutRule& canCut,
                              const ChatPartSinks& sinkOf, const ChatParseSplit& split = {});
ChatText ReadChatTextInParts(const std::string& path, DateOrder order, DateOrder localeOrder,
                             const ChatCutRule& canCut, const ChatPartSinks& sinkOf,
                             const ChatParseSplit& split = {});

// The order of the current locale's dates (LC_TIME), kDayMonthYear when it says nothing.
DateOrder LocaleDateOrder();

}  // namespace pairloom
