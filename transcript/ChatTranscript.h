// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript of a chat exported as text whose two authors are the run's two sides, made
// straight from the chat's bytes, its parts side by side, no message held: a large chat merges in
// a fraction of the held road's time and memory. It takes the road only where it gives the held
// road's bytes exactly and says nothing: messages in time order, every text fit for the
// transcript's encoding, the authors those named and one other; anything else is left to the held
// road, which tells what it finds.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextEncoding.h"
#include "exports/SourceKind.h"
#include "exports/chattext/ChatText.h"
#include "transcript/RunMessages.h"

namespace pairloom {

struct ChatTranscriptRun {
  std::string path;  // a chat exported as text, or the ZIP that holds it: the lead's source
  SourceKind kind = SourceKind::kChatText;
  DateOrder order = DateOrder::kUnknown;
  // The authors the run names for its sides, one at least; the other side is the other author.
  std::string leadAuthor, followerAuthor;
  TextEncoding encoding = TextEncoding::kUtf8;  // the transcript's
  // The name a side's lines carry, given its author's name in the chat (UTF-8), already in the
  // transcript's encoding; called on the parts' threads.
  std::function<std::string(Side, std::string_view author)> nameOf;
  ChatParseSplit split;  // how the parse shares the chat among the processors
};

struct ChatTranscript {
  ChatText chat;  // its authors, notices and problems; no messages
  // The transcript in pieces, one a part, to be written one after another: joined, they would
  // stand twice in memory for a moment, all of it memory touched for the first time.
  std::vector<std::string> parts;
  std::vector<std::string_view> Pieces() const { return {parts.begin(), parts.end()}; }
  // What a front end tells of the run: its messages by side, its day groups, its first and last
  // message's time (the chat is in time order, or the run would not be made).
  std::size_t messages[2] = {0, 0};
  std::size_t dayGroups = 0;
  MessageTime first = 0, last = 0;
};

// The run's transcript, every line ended by CR LF, as the builder's run over the held chat makes
// it; nullopt where that run would have to say anything (or the chat can't be read): the caller
// then takes it. A chat cut short by another program while it was read throws
// EChatChangedWhileRead: the held road would read what is left of it without a word.
std::optional<ChatTranscript> MakeChatTranscript(const ChatTranscriptRun& run);

}  // namespace pairloom
