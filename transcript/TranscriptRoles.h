// SPDX-License-Identifier: GPL-3.0-or-later
// The roles through which the transcript builder reads and writes: the two participants, the
// transcript sink, the progress sink, the busy hook and the optional message handler. Each is
// borrowed for one run and kept by nothing afterwards; all are called on the run's own thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/Errors.h"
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
  // A line in two pieces, `start` then `text`: the builder's way for a large message, so that
  // its line is not made as a copy of it first. A sink that keeps lines of its own joins them.
  virtual void AddLineInPieces(std::string_view start, std::string_view text) {
    std::string line;
    line.reserve(start.size() + text.size());
    line.append(start).append(text);
    AddLine(line);
  }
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
// window's: texts copied byte for byte, and the first failing message ends the run. Each call
// says whose message it is (MessageOrigin::side), so that two participants sharing one folder
// are still told apart.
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

}  // namespace pairloom
