// SPDX-License-Identifier: GPL-3.0-or-later
// What every reader of an export (a phone's backup, a chat's export) yields: the conversations
// it holds, one conversation's messages as the export's owner saw them, what it left out, and
// the problems it met. The readers live in a folder per kind beside this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"

namespace pairloom {

enum class Direction : unsigned char { kSent, kReceived };  // as the export's owner saw it

struct ExportedMessage {
  std::int64_t time = 0;        // ms since the Unix epoch, UTC (the backup's `date`)
  std::int64_t senderTime = 0;  // the sender's clock (`date_sent` of a received SMS when > 0),
                                // else `time`
  Direction direction = Direction::kSent;
  enum class Clock : unsigned char {
    kUtc,        // `time` is UTC
    kWallClock,  // `time` is a wall clock reading of no zone (an old JSON export's `date`): the
                 // run's zone makes it an instant
    kUnusable    // the export's time is none Pairloom can use: `text` says so, naming the
                 // message, and the run meets that as the message's failure
  } clock = Clock::kUtc;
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
  // A Messages database's records that are no messages: reactions, a group's events, messages
  // unsent again, and records with neither text nor attachment.
  std::size_t reactions = 0, events = 0, unsent = 0, empty = 0;
};

struct ExportProblem {
  enum class Kind { kWarning, kError } kind = Kind::kWarning;
  // Names the export and where: "FILE:LINE:COLUMN: ..." or "FILE: message of +7... at
  // 2021-03-04 10:15:00 UTC: lone surrogate replaced by U+FFFD".
  std::string message;
};

// What an export's failure is, told apart for a front end that words it in a language of its
// own: the message stays the console's English, these fields carry what it is made of.
struct ExportFailure {
  enum class Kind {
    kOther,               // only the message tells
    kCannotRead,          // words: the system's description
    kNotRegularFile,      // a folder, a FIFO, a device
    kEmpty,               // no byte at all
    kNotThisKind,         // subject: what it holds instead (a root element), or words: the parser's
    kNotZip,              // words: the library's
    kZipWithoutEntry,     // subject: the entry it lacks
    kZipEntryUnreadable,  // subject: the entry; words: the library's
    kMalformed,           // line, column (or byte) and the parser's words
    kEndsInsideRecord,    // the file breaks off inside a record: line, column, the parser's words
    kEndsAfterRecord,     // the file breaks off after a whole record, its end missing
    kChangedWhileRead,    // cut short by another program while it was read
    kHoldsNoMessages,
    kHoldsNoChat,
    kNotAnExport,    // of a kind Pairloom reads no export from
    kGroup,          // subject: the conversation's or chat's name: listed, never merged
    kNotTwoAuthors,  // subject: how many authors the chat has
    kChoiceGone,     // subject: the conversation's number, the author or the chat no longer there
    kLikelyBomb,     // subject: the ZIP's entry; words: the bound it expands beyond
    kEntryTooLarge,  // subject: the ZIP's entry, larger than the memory there is to read it
    kNoChatEntry,    // a ZIP without an entry that reads as a chat
    kTwoChats,       // subject and words: the ZIP's two entries that read as chats
  };
  ExportFailure(Kind kind = Kind::kOther, std::string file = {}, std::uint64_t line = 0,
                std::uint64_t column = 0, std::string subject = {}, std::string words = {})
      : kind(kind),
        file(std::move(file)),
        line(line),
        column(column),
        subject(std::move(subject)),
        words(std::move(words)) {}

  Kind kind;
  std::string file;            // as the message names it
  std::uint64_t line, column;  // 0 where unknown; a JSON fault's byte is its column
  std::string subject;
  std::string words;  // the system's, library's or parser's own words; may be empty
};

// Unreadable, not an export of this kind, empty, or malformed (when not keeping going): the
// message names the file, with line, column and the parser's own words for malformed XML.
class EExportError : public Exception {
 public:
  explicit EExportError(std::string message, ExportFailure failure = {})
      : Exception(std::move(message)), failure_(std::move(failure)) {}
  const ExportFailure& Failure() const { return failure_; }

 private:
  ExportFailure failure_;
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
