// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript builder: merges two participants' messages into day-grouped transcript lines.
// It owns no window; it reads and writes through the small roles below, which it borrows for one
// run and keeps none of afterwards. What it merges is listed once, before the run: two folders
// by the builder itself, or whatever the front end listed or loaded (RunMessages).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/Errors.h"
#include "transcript/ReadAhead.h"
#include "transcript/RunMessages.h"

namespace pairloom {

class ParticipantSource {
 public:
  virtual ~ParticipantSource() = default;
  // Used unchanged, in the transcript's bytes (Windows-1251 unless the front end chose UTF-8).
  virtual std::string PersonName() const = 0;
  // Ends with a '/' whenever it is not empty; listed once when a run begins.
  virtual std::string Directory() const = 0;
};

class TranscriptSink {
 public:
  virtual ~TranscriptSink() = default;
  virtual void ClearLines() = 0;
  virtual int LineCount() const = 0;
  virtual void AddLine(const std::string& line) = 0;
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetProgress(int value) = 0;
  virtual void SetMaxValue(int value) = 0;
  virtual int MaxValue() const = 0;
  virtual void SetVisible(bool visible) = 0;
  // Adds to the progress and shows the new state at once.
  virtual void Advance(int count) = 0;
};

// Called with true when a run begins and with false when it ends, also after a failure.
using BusyHook = std::function<void(bool busy)>;

// Busy on for as long as it lives: the hook (if any) is called with true at once and with false
// on every way out of the scope, failures included. The hook is borrowed.
class BusyScope {
 public:
  explicit BusyScope(const BusyHook& busy) : busy_(busy) {
    if (busy_) busy_(true);
  }
  ~BusyScope() {
    if (busy_) busy_(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  const BusyHook& busy_;
};

enum class FailureAction { kStop, kSkip };

// What a front end may add to a run, message by message. Without one, a run is exactly the
// window's: texts copied byte for byte, and the first failing message ends the run.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // Sees every text before its line is made, and may change it (convert it from the origin's
  // encoding to the transcript's, say). An Exception thrown here is that message's failure.
  virtual void PrepareText(const MessageOrigin& origin, std::string& text) = 0;
  // Called once for each message that fails (its name holds no valid date and time, its file
  // can't be read, or PrepareText refused it), before anything of that message reaches the
  // sink. kStop ends the run with the failure; kSkip leaves the message out as if its file were
  // not there, so that a day whose only messages were left out gets no header.
  virtual FailureAction OnMessageFailure(const MessageOrigin& origin, const Exception& failure) = 0;
};

// The time of day at which a day group ends: 03:00.
inline constexpr TDateTime DayBoundaryTime = 3.0 / 24.0;

// The calendar date of `date` at the hour and minute of `time`.
TDateTime CombineDateTime(TDateTime date, TDateTime time);

// "05.03.2008" and "HH:NN, <name>:\t<text>".
std::string DayHeaderLine(TDateTime t);
std::string MessageLine(TDateTime t, const std::string& name, const std::string& text);
std::string DayHeaderLine(MessageTime t);
std::string MessageLine(MessageTime t, const std::string& name, const std::string& text);

// One Process run over the two participants' folders, each listed once after busy goes on. A
// folder that can't be listed ends the run with EFolderReadError before the sink is touched. A
// failure of a message (EConvertError, EFOpenError, EReadError) ends the run after the
// clean-up: the lines added so far stay in the sink, the progress is hidden, busy is off. When
// the failing message would have opened a day group, its blank separator and header are the
// sink's last lines. The handler, when given, is borrowed for the run.
//
// The message files are read ahead, many at once, by reader threads that end with the run; the
// sinks, the sources, the hook and the handler are all called on the calling thread, and what a
// run gives is the same as with every file read in turn (readers 0).
void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     TranscriptSink& sink, ProgressSink& progress, const BusyHook& busy,
                     MessageHandler* handler = nullptr,
                     const ReadAheadOptions& readAhead = ReadAheadOptions());

// The same run over what the front end listed or loaded: the sources give only the names. A
// held message's failure is met where it stands, as a folder file's would be.
void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     RunMessages messages, TranscriptSink& sink, ProgressSink& progress,
                     const BusyHook& busy, MessageHandler* handler = nullptr,
                     const ReadAheadOptions& readAhead = ReadAheadOptions());

}  // namespace pairloom
