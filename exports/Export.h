// SPDX-License-Identifier: GPL-3.0-or-later
// What every reader of an export (a phone's backup, a chat's export) yields: the conversations
// it holds, one conversation's messages as the export's owner saw them, what it left out, and
// the problems it met. The readers live in a folder per kind beside this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Errors.h"

namespace pairloom {

enum class Direction : unsigned char { kSent, kReceived };  // as the export's owner saw it

struct ExportedMessage {
  std::int64_t time = 0;        // ms since the Unix epoch, UTC (the backup's `date`)
  std::int64_t senderTime = 0;  // the sender's clock (`date_sent` of a received SMS when > 0),
                                // else `time`
  Direction direction = Direction::kSent;
  std::string text;        // UTF-8, flattened: each CR and each LF one space; TAB and all else kept
  std::uint64_t line = 0;  // line of its element in the export, for messages that name it
};

struct Conversation {
  // What it is matched by: the number in E.164 ("+79123456789"), an alphanumeric sender as
  // written ("MTS"); a group: its members' keys sorted, joined by ",".
  std::string key;
  std::string number;       // for display, international format ("+7 912 345-67-89");
                            // alphanumeric as written
  std::string contactName;  // as the export writes it ("(Unknown)" counts as none); may be empty
  bool group = false;       // more than two people: listed, never merged
  std::size_t sent = 0, received = 0;
  std::int64_t first = 0, last = 0;  // UTC ms of the earliest and latest message
};

struct ExportCounts {  // what a read left out
  std::size_t drafts = 0, outbox = 0, failed = 0, queued = 0, otherTypes = 0;
  std::size_t repeated = 0;    // records repeated within the export, kept once
  std::size_t unreadable = 0;  // records that could not be read (kKeepWhatWasRead), each an error
};

struct ExportProblem {
  enum class Kind { kWarning, kError } kind = Kind::kWarning;
  // Names the export and where: "FILE:LINE:COLUMN: ..." or "FILE: message of +7... at
  // 2021-03-04 10:15:00 UTC: lone surrogate replaced by U+FFFD".
  std::string message;
};

// Unreadable, not an export of this kind, empty, or malformed (when not keeping going): the
// message names the file, with line, column and the parser's own words for malformed XML.
class EExportError : public Exception {
 public:
  using Exception::Exception;
};

// An export that can't be used at all, as opposed to one that breaks off: unreadable, of
// another kind, or empty. Front ends treat it like a folder that can't be read.
class EExportUnusable : public EExportError {
 public:
  using EExportError::EExportError;
};

// Called a few times a second at most.
using ParseProgress = std::function<void(std::uint64_t bytesDone, std::uint64_t bytesTotal)>;

enum class OnFault { kFail, kKeepWhatWasRead };

}  // namespace pairloom
