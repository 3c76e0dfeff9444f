// SPDX-License-Identifier: GPL-3.0-or-later
// What one run merges: each participant's messages as the front end listed or loaded them
// once, before the run. A side is either a folder's listing, whose texts are read from its
// files while the run goes on, or messages already held in memory (a phone export's, or a
// folder read whole to be paired with one), earliest first. The builder merges either kind by
// the same rule and never learns where held messages came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "archive/FolderScan.h"
#include "base/DateTime.h"
#include "base/Errors.h"
#include "base/TextEncoding.h"

namespace pairloom {

enum class Side : unsigned char { kLead = 0, kFollower = 1 };

// A message already read. Small, since a run may hold a million: 56 bytes.
struct HeldMessage {
  static constexpr std::uint32_t kNoItem = UINT32_MAX;

  MessageTime time = 0;
  std::string text;
  // Its failure (an unreadable file, a name without a date): met when the run reaches it.
  std::exception_ptr failure;
  // Where it came from within its source, for messages that name it: a folder's file name, by
  // its place in its side's item names (ParticipantMessages::ItemOf); kNoItem for an export's
  // message, which is named by its time.
  std::uint32_t item = kNoItem;
  // The wall clock's offset from UTC at the message's instant, in seconds, where its source
  // carries instants (an export's UTC times): the instant is `time` less it. In an hour the
  // clocks repeat, wall times go back while instants go on (HeldBefore).
  std::int32_t utcOffsetSeconds : 24 = 0;
  // Which of its side's sources it came from (a side may hold messages of two: its own folder
  // or export, and the copies the other participant's export kept).
  unsigned source : 6 = 0;
  // False for a message that has no time (a folder file whose name holds no valid date): the
  // run meets its failure on the pass on which it becomes its side's next message.
  bool hasTime : 1 = true;
  // Its source carries instants, and utcOffsetSeconds is the offset of its instant.
  bool hasInstant : 1 = false;
};
static_assert(sizeof(HeldMessage) <= 56, "a run may hold a million held messages");

// The instant of a message that has one (HeldMessage::hasInstant), on the scale of its time.
constexpr MessageTime InstantOf(const HeldMessage& message) {
  return message.time - MessageTime{message.utcOffsetSeconds} * 1000;
}

// The builder's order of two messages: by instant where both carry one, else by wall time.
constexpr bool HeldBefore(const HeldMessage& a, const HeldMessage& b) {
  return a.hasInstant && b.hasInstant ? InstantOf(a) < InstantOf(b) : a.time < b.time;
}

class ParticipantMessages {
 public:
  enum class Kind { kFolder, kHeld };

  ParticipantMessages() = default;
  // A folder's listing; `directory` ends in '/' whenever it is not empty.
  static ParticipantMessages Folder(std::string directory, MessageNameList names,
                                    TextEncoding encoding = TextEncoding::kWindows1251);
  // Held messages in their order (earliest first; equal times in the source's order).
  // `source` names where they came from in messages ("chat.xml, conversation +7912...").
  static ParticipantMessages Held(std::string source, std::vector<HeldMessage> messages,
                                  TextEncoding encoding = TextEncoding::kUtf8);
  // The same for messages of several sources, each naming its own by HeldMessage::source.
  static ParticipantMessages Held(std::vector<std::string> sources,
                                  std::vector<HeldMessage> messages,
                                  TextEncoding encoding = TextEncoding::kUtf8);
  // The same, the messages naming their folder's files by their places in `items`.
  static ParticipantMessages Held(std::vector<std::string> sources,
                                  std::vector<HeldMessage> messages, TextEncoding encoding,
                                  MessageNameList items);

  Kind kind() const { return kind_; }
  std::size_t size() const { return kind_ == Kind::kFolder ? names_.size() : held_.size(); }
  bool empty() const { return size() == 0; }
  // The folder (kFolder) or the held messages' first source.
  const std::string& Source() const { return sources_.front(); }
  const std::string& SourceOf(const HeldMessage& message) const {
    return message.source < sources_.size() ? sources_[message.source] : sources_.front();
  }
  TextEncoding Encoding() const { return encoding_; }
  // Whether every held text (but a failed message's) is known to be well-formed in the
  // encoding, checked when the side was assembled, so that nothing needs to check it again.
  bool TextsWellFormed() const { return textsWellFormed_; }
  void SetTextsWellFormed(bool wellFormed) { textsWellFormed_ = wellFormed; }
  // The bytes of those texts as the assembly found them (0 when it did not count them), for
  // a front end that sizes its transcript.
  std::size_t TextBytes() const { return textBytes_; }
  void SetTextBytes(std::size_t bytes) { textBytes_ = bytes; }
  // A folder's listing (kFolder), or the file names its held messages are named by (kHeld).
  const MessageNameList& Names() const { return names_; }
  std::string_view ItemOf(const HeldMessage& message) const {
    return message.item < names_.size() ? names_[message.item] : std::string_view();
  }
  const std::vector<HeldMessage>& HeldMessages() const { return held_; }
  std::vector<HeldMessage>& HeldMessages() { return held_; }

 private:
  // Keeps the listing's names for the messages it makes.
  friend void HoldFolder(ParticipantMessages& side);

  Kind kind_ = Kind::kFolder;
  std::vector<std::string> sources_{std::string()};
  TextEncoding encoding_ = TextEncoding::kWindows1251;
  bool textsWellFormed_ = false;
  std::size_t textBytes_ = 0;
  MessageNameList names_;
  std::vector<HeldMessage> held_;
};

struct RunMessages {
  ParticipantMessages lead;
  ParticipantMessages follower;
  ParticipantMessages& Of(Side side) { return side == Side::kLead ? lead : follower; }
  const ParticipantMessages& Of(Side side) const { return side == Side::kLead ? lead : follower; }
};

// A folder that could not be listed when a run began: the run does not go on with a side
// missing.
class EFolderReadError : public Exception {
 public:
  // "Cannot read folder "<folder>". <system description>"
  EFolderReadError(const std::string& folder, const std::string& description);
  // Its parts, for a front end that words it in a language of its own.
  const std::string& Folder() const { return folder_; }
  const std::string& Description() const { return description_; }

 private:
  std::string folder_;
  std::string description_;
};

// Both folders listed once, side by side (the follower's on a thread of its own). Throws
// EFolderReadError when one can't be listed (or its listing broke off), the lead's when both.
RunMessages ListFolders(const std::string& leadDirectory, const std::string& followerDirectory);

// A folder's listing read whole, every file in name order (on the calling thread), each
// message naming its file by its place in `names`; a file that can't be read, or a name without
// a date, becomes a message that carries its failure.
std::vector<HeldMessage> ReadFolderMessages(const std::string& directory,
                                            const MessageNameList& names);

// Turns a folder's listing into held messages by ReadFolderMessages. A side already held is
// left as it is.
void HoldFolder(ParticipantMessages& side);

// Where a message of the run is, as the messages that name it say it: "FOLDER/FILE" for a
// folder's, "SOURCE: message at DD.MM.YYYY HH:MM:SS" for a held one of an export.
struct MessageOrigin {
  Side side = Side::kLead;
  std::string_view source;  // the folder (ending in '/') or the held messages' source
  std::string_view item;    // the file name; empty for an export's message
  TextEncoding encoding = TextEncoding::kWindows1251;  // what its text is in
  bool hasTime = false;
  MessageTime time = 0;
  // Its text was found well-formed in `encoding` before the run (ParticipantMessages::
  // TextsWellFormed): a handler that converts it need not check it again.
  bool wellFormed = false;
  std::string Where() const;
};

}  // namespace pairloom
