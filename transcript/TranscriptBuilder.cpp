// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/TranscriptBuilder.h"

#include <cstddef>
#include <optional>

#include "archive/FolderScan.h"
#include "archive/MessageFile.h"
#include "transcript/MergeOrder.h"
#include "transcript/ReadAhead.h"

namespace pairloom {
namespace {

void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// Hides the progress on every way out of a run, once the run has set it up.
class ProgressHider {
 public:
  ProgressHider() = default;
  ~ProgressHider() {
    if (progress_ != nullptr) progress_->SetVisible(false);
  }
  ProgressHider(const ProgressHider&) = delete;
  ProgressHider& operator=(const ProgressHider&) = delete;
  void HideAtEnd(ProgressSink& progress) { progress_ = &progress; }

 private:
  ProgressSink* progress_ = nullptr;
};

}  // namespace

TDateTime CombineDateTime(TDateTime date, TDateTime time) {
  const DateTimeFields d = DecodeDateTime(date);
  const DateTimeFields t = DecodeDateTime(time);
  DateTimeFields combined = d;
  combined.hour = t.hour;
  combined.minute = t.minute;
  TDateTime result = 0;
  TryEncodeDateTime(combined, result);
  return result;
}

std::string DayHeaderLine(TDateTime t) {
  const DateTimeFields f = DecodeDateTime(t);
  std::string line;
  line.reserve(10);
  AppendTwoDigits(line, f.day);
  line += '.';
  AppendTwoDigits(line, f.month);
  line += '.';
  AppendTwoDigits(line, f.year / 100);
  AppendTwoDigits(line, f.year % 100);
  return line;
}

std::string MessageLine(TDateTime t, const std::string& name, const std::string& text) {
  const DateTimeFields f = DecodeDateTime(t);
  std::string line;
  line.reserve(9 + name.size() + text.size());
  AppendTwoDigits(line, f.hour);
  line += ':';
  AppendTwoDigits(line, f.minute);
  line += ", ";
  line += name;
  line += ":\t";
  line += text;
  return line;
}

namespace {

// Asks the handler what to do about a failure in flight; without one, the run stops.
FailureAction OnFailure(MessageHandler* handler, Side side, std::string_view directory,
                        std::string_view name) {
  if (handler == nullptr) return FailureAction::kStop;
  try {
    throw;
  } catch (const Exception& failure) {
    return handler->OnMessageFailure(side, directory, name, failure);
  }
}

}  // namespace

void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     TranscriptSink& sink, ProgressSink& progress, const BusyHook& busy,
                     MessageHandler* handler, const ReadAheadOptions& readAheadOptions) {
  const BusyScope busyScope(busy);

  // Undone in reverse: the readers stopped, the progress hidden, the follower's list released,
  // then the lead's, and busy off last.
  MessageNameList leadNames;
  MessageNameList followerNames;
  ProgressHider progressHider;
  const std::string leadDirectory = lead.Directory();
  CollectMessageFiles(leadDirectory, leadNames);
  const std::string followerDirectory = follower.Directory();
  CollectMessageFiles(followerDirectory, followerNames);

  TDateTime groupEnd = 0.0;
  // The first message always opens a group, also one timed at or before day 0.
  bool groupOpened = false;
  sink.ClearLines();

  progress.SetProgress(0);
  progress.SetMaxValue(static_cast<int>(leadNames.size() + followerNames.size()));
  progress.SetVisible(progress.MaxValue() > 128);
  progressHider.HideAtEnd(progress);

  // Started only now, so that nothing is read before the run has cleared the sink.
  std::optional<ReadAhead> readAhead;
  if (readAheadOptions.readers != 0 && !(leadNames.empty() && followerNames.empty()))
    readAhead.emplace(leadDirectory, followerDirectory, leadNames, followerNames, readAheadOptions);

  MergeOrder order(leadNames, followerNames);
  for (MergeStep step = order.Next(); step.kind != MergeStep::Kind::kEnd; step = order.Next()) {
    const ParticipantSource& source = step.side == Side::kLead ? lead : follower;
    const std::string_view fileName = order.Names(step.side)[step.index];

    if (step.kind == MergeStep::Kind::kBadName) {
      try {
        FileNameToDateTime(fileName);  // throws: its failure and message are the run's
      } catch (const EConvertError&) {
        if (OnFailure(handler, step.side, source.Directory(), fileName) == FailureAction::kStop)
          throw;
      }
      order.Drop();
      if (readAhead) readAhead->PassBadName();
      progress.Advance(1);
      continue;
    }

    const TDateTime t = step.time;
    const std::string name = source.PersonName();
    const std::string directory = source.Directory();
    const bool opensGroup = !groupOpened || CombineDateTime(t, t) > groupEnd;
    const auto openGroup = [&] {
      if (sink.LineCount() > 0) sink.AddLine(std::string());
      sink.AddLine(DayHeaderLine(t));
      groupEnd = CombineDateTime(t, DayBoundaryTime) + 1.0;
      groupOpened = true;
    };

    // The text comes before the group's header, so that a message left out opens no group; a
    // failure that ends the run still leaves the header as the sink's last line.
    std::string text;
    try {
      text = readAhead ? readAhead->Take(step, directory)
                       : ReadMessageText(directory + std::string(fileName));
      if (handler != nullptr) handler->PrepareText(step.side, directory, fileName, text);
    } catch (const Exception&) {
      if (OnFailure(handler, step.side, directory, fileName) == FailureAction::kStop) {
        if (opensGroup) openGroup();
        throw;
      }
      order.Drop();
      progress.Advance(1);
      continue;
    }

    if (opensGroup) openGroup();
    sink.AddLine(MessageLine(t, name, text));
    order.Drop();
    progress.Advance(1);
  }
}

}  // namespace pairloom
