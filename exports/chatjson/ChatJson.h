// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop messenger's JSON export (result.json): one chat ({"name", "type", "messages"}) or
// a full export ({"personal_information": {"user_id"}, "chats": {"list": [...]}}), read
// streaming, so that memory follows the chosen chat and not the file. The JSON parser's headers
// are seen only in its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exports/Export.h"

namespace pairloom {

struct JsonAuthor {
  std::string name;  // "from"
  std::string id;    // "from_id", such as "user123"
};

struct JsonChatMessage {
  // ms since the Unix epoch: UTC (date_unixtime), or, where `clock` says so, the exporting
  // computer's wall clock of no zone (`date`, all an older export writes)
  std::int64_t time = 0;
  std::uint32_t author = 0;  // in JsonExport::authors
  ExportedMessage::Clock clock = ExportedMessage::Clock::kUtc;
  // Flattened, with its media as "[photo]", "[file name]" and the like; for a message whose
  // time can't be used (kUnusable), why, naming the message.
  std::string text;
};

struct JsonChat {
  std::string name;
  std::string id;
  std::string type;  // "personal_chat", "private_group", ...; empty where the export has none
  // Anything but a personal chat: listed, never merged. A chat of no type is one where its
  // messages show more than two authors or a group's service messages.
  bool group = false;
  std::size_t messages = 0;
  std::size_t serviceMessages = 0;   // left out
  std::int64_t first = 0, last = 0;  // of its messages of usable times
  bool wallClock = false;            // those are all wall clock readings (an older export)
  // Messages without a time to use (a run meets each as a failure), and why the first has none.
  std::size_t undated = 0;
  std::string firstUndated;
};

struct JsonExport {
  std::string ownerId;  // "user" + personal_information.user_id; empty for a one-chat export
  std::vector<JsonChat> chats;  // in the file's order
  // The chosen chat's messages (with ReadJsonExport's `wanted`), in the file's order.
  std::vector<JsonChatMessage> messages;
  std::vector<JsonAuthor> authors;                    // of the kept messages, each once
  std::size_t chosen = static_cast<std::size_t>(-1);  // its index in `chats`
};

// True when the first bytes look like such an export: a JSON object with "messages" or a chats
// list (by content, not by name).
bool LooksLikeJsonExport(std::string_view firstBytes);

// Reads the export once. `wanted`: the chat of a full export whose messages to keep, by name
// (letter case ignored) or id; a one-chat export's messages are kept whatever it says. Throws
// EExportError naming the file, with the byte position and the parser's words for malformed JSON.
JsonExport ReadJsonExport(const std::string& path, const std::string& wanted, bool keepMessages,
                          const ParseProgress& progress = {});

}  // namespace pairloom
