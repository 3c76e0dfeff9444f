// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/TranscriptBuilder.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "archive/FolderScan.h"
#include "archive/MessageFile.h"
#include "transcript/MergeOrder.h"
#include "transcript/ReadAhead.h"
#include "transcript/RunMessages.h"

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

namespace {

std::string DayHeaderOf(const DateTimeFields& f) {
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

void AppendClockAndName(std::string& out, int hour, int minute, std::string_view name) {
  // "HH:NN, " in one append: a line's few characters one by one cost more than its text.
  const char clock[] = {static_cast<char>('0' + hour / 10 % 10),
                        static_cast<char>('0' + hour % 10),
                        ':',
                        static_cast<char>('0' + minute / 10 % 10),
                        static_cast<char>('0' + minute % 10),
                        ',',
                        ' '};
  out.append(clock, sizeof clock);
  out += name;
  out.append(":\t", 2);
}

// Into `line`, emptied first: the builder makes every line of a run in one string.
void MakeMessageLine(std::string& line, int hour, int minute, const std::string& name,
                     const std::string& text) {
  line.clear();
  line.reserve(9 + name.size() + text.size());
  AppendClockAndName(line, hour, minute, name);
  line += text;
}

std::string MessageLineOf(const DateTimeFields& f, const std::string& name,
                          const std::string& text) {
  std::string line;
  MakeMessageLine(line, f.hour, f.minute, name, text);
  return line;
}

}  // namespace

std::string DayHeaderLine(TDateTime t) { return DayHeaderOf(DecodeDateTime(t)); }

std::string MessageLine(TDateTime t, const std::string& name, const std::string& text) {
  return MessageLineOf(DecodeDateTime(t), name, text);
}

std::string DayHeaderLine(MessageTime t) { return DayHeaderOf(DecodeMessageTime(t).date); }

std::string MessageLine(MessageTime t, const std::string& name, const std::string& text) {
  return MessageLineOf(DecodeMessageTime(t).date, name, text);
}

namespace {

MessageTime FloorTo(MessageTime t, MessageTime unit) {
  MessageTime rest = t % unit;
  if (rest < 0) rest += unit;
  return t - rest;
}

// The time of day at which a group ends, on the millisecond scale.
constexpr MessageTime kDayBoundary = 3 * 60 * kMillisecondsPerMinute;

}  // namespace

void AppendMessageLineStart(std::string& out, MessageTime t, std::string_view name) {
  // A line shows only the time of day, which needs no calendar.
  const MessageTime minuteOfDay = (t - FloorTo(t, kMillisecondsPerDay)) / kMillisecondsPerMinute;
  AppendClockAndName(out, static_cast<int>(minuteOfDay / 60), static_cast<int>(minuteOfDay % 60),
                     name);
}

MessageTime DayGroupEnd(MessageTime opener) {
  return FloorTo(opener, kMillisecondsPerDay) + kDayBoundary + kMillisecondsPerDay;
}

// Seconds don't count for the group: a message at 03:00:30 still belongs to the evening.
bool OpensDayGroup(MessageTime t, MessageTime groupEnd) {
  return FloorTo(t, kMillisecondsPerMinute) > groupEnd;
}

// Its group opened on its own calendar day: one opened the day before ended at this day's
// boundary, which the message is past.
bool DayGroupKnownFrom(MessageTime t) {
  return FloorTo(t, kMillisecondsPerMinute) > FloorTo(t, kMillisecondsPerDay) + kDayBoundary;
}

namespace {

// Asks the handler what to do about a failure in flight; without one, the run stops.
FailureAction OnFailure(MessageHandler* handler, const MessageOrigin& origin) {
  if (handler == nullptr) return FailureAction::kStop;
  try {
    throw;
  } catch (const Exception& failure) {
    return handler->OnMessageFailure(origin, failure);
  }
}

// Longer texts reach the sink in pieces, without a line of their own.
constexpr std::size_t kLargestTextInOneLine = std::size_t{1} << 20;

// One run's lines after the sources were listed: the day groups, the message lines and the
// failures, the same for every kind of side.
class TranscriptWriter {
 public:
  TranscriptWriter(const ParticipantSource& lead, const ParticipantSource& follower,
                   TranscriptSink& sink, ProgressSink& progress, MessageHandler* handler)
      : sources_{&lead, &follower}, sink_(sink), progress_(progress), handler_(handler) {}

  // A folder's run asks its sources anew for every message's name; a run of held messages, made
  // while busy is on and no name can change, takes each side's name once, when it begins.
  void TakeNamesOnce() {
    for (int s = 0; s < 2; ++s) names_[s] = sources_[s]->PersonName();
    namesTaken_ = true;
  }

  // A message at `t` whose text `textOf` gives (or throws its failure).
  template <class TextOf>
  void Message(const MessageOrigin& origin, MessageTime t, TextOf textOf) {
    const int s = static_cast<int>(origin.side);
    std::string asked;
    if (!namesTaken_) asked = sources_[s]->PersonName();
    const std::string& name = namesTaken_ ? names_[s] : asked;
    const bool opensGroup = !groupOpened_ || OpensDayGroup(t, groupEnd_);
    // The text comes before the group's header, so that a message left out opens no group; a
    // failure that ends the run still leaves the header as the sink's last line.
    std::string text;
    try {
      text = textOf();
      if (handler_ != nullptr) handler_->PrepareText(origin, text);
    } catch (const Exception&) {
      if (OnFailure(handler_, origin) == FailureAction::kStop) {
        if (opensGroup) OpenGroup(t);
        throw;
      }
      progress_.Advance(1);
      return;
    }
    if (opensGroup) OpenGroup(t);
    line_.clear();
    if (text.size() > kLargestTextInOneLine) {
      // Made in the line, a large text would stand twice, and the line's room would stay taken.
      AppendMessageLineStart(line_, t, name);
      sink_.AddLineInPieces(line_, text);
    } else {
      line_.reserve(9 + name.size() + text.size());
      AppendMessageLineStart(line_, t, name);
      line_ += text;
      sink_.AddLine(line_);
    }
    progress_.Advance(1);
  }

  // A message met without a time: `raise` throws its failure.
  template <class Raise>
  void Timeless(const MessageOrigin& origin, Raise raise) {
    try {
      raise();
    } catch (const Exception&) {
      if (OnFailure(handler_, origin) == FailureAction::kStop) throw;
    }
    progress_.Advance(1);
  }

 private:
  void OpenGroup(MessageTime t) {
    if (sink_.LineCount() > 0) sink_.AddLine(std::string());
    sink_.AddLine(DayHeaderLine(t));
    groupEnd_ = DayGroupEnd(t);
    groupOpened_ = true;
  }

  const ParticipantSource* sources_[2];
  std::string names_[2];
  bool namesTaken_ = false;
  TranscriptSink& sink_;
  ProgressSink& progress_;
  MessageHandler* handler_;
  std::string line_;  // the line being made, its room kept from one message to the next
  MessageTime groupEnd_ = 0;
  // The first message always opens a group, also one timed at or before day 0.
  bool groupOpened_ = false;
};

void MergeFolders(const RunMessages& run, TranscriptWriter& writer,
                  const ReadAheadOptions& readAheadOptions) {
  const ParticipantMessages* sides[2] = {&run.lead, &run.follower};
  const MessageNameList& leadNames = run.lead.Names();
  const MessageNameList& followerNames = run.follower.Names();
  // The run's order, worked out once and shared with the readers.
  const std::vector<MergeStep> plan = PlanMerge(leadNames, followerNames);
  // Started only now, so that nothing is read before the run has cleared the sink.
  std::optional<ReadAhead> readAhead;
  if (readAheadOptions.readers != 0 && !plan.empty())
    readAhead.emplace(run.lead.Source(), run.follower.Source(), leadNames, followerNames, plan,
                      readAheadOptions);

  for (std::size_t sequence = 0; sequence < plan.size(); ++sequence) {
    const MergeStep& step = plan[sequence];
    const ParticipantMessages& side = *sides[static_cast<int>(step.side)];
    const std::string& directory = side.Source();
    const std::string_view fileName = side.Names()[step.index];
    MessageOrigin origin{step.side, directory, fileName, side.Encoding(), false, 0};

    if (step.kind == MergeStep::Kind::kBadName) {
      // Its failure and message are the run's.
      writer.Timeless(origin, [&] { FileNameToDateTime(fileName); });
      if (readAhead) readAhead->PassBadName(sequence);
      continue;
    }
    origin.hasTime = true;
    origin.time = MessageTimeOf(step.time);
    writer.Message(origin, origin.time, [&] {
      return readAhead ? readAhead->Take(sequence, directory)
                       : ReadMessageText(directory + std::string(fileName));
    });
  }
}

// The held messages of both sides by the folders' rule: the earlier head first (by instant
// where both carry one, else by wall time), the follower's at equal times, and a message without a
// time met as soon as it is its side's head (the lead's first when both are).
void MergeHeld(RunMessages& run, TranscriptWriter& writer) {
  writer.TakeNamesOnce();
  ParticipantMessages* sides[2] = {&run.lead, &run.follower};
  std::size_t next[2] = {0, 0};
  const auto originOf = [&](Side side, const HeldMessage& message) {
    const ParticipantMessages& of = *sides[static_cast<int>(side)];
    return MessageOrigin{
        side,         of.SourceOf(message), of.ItemOf(message), of.Encoding(), message.hasTime,
        message.time, of.TextsWellFormed()};
  };
  for (;;) {
    bool present[2];
    bool metTimeless = false;
    for (const Side side : {Side::kLead, Side::kFollower}) {
      const int s = static_cast<int>(side);
      std::vector<HeldMessage>& messages = sides[s]->HeldMessages();
      present[s] = next[s] < messages.size();
      if (!present[s] || messages[next[s]].hasTime) continue;
      HeldMessage& message = messages[next[s]++];
      writer.Timeless(originOf(side, message), [&] {
        if (message.failure) std::rethrow_exception(message.failure);
        throw EConvertError("a message without a date and time");
      });
      metTimeless = true;
      break;
    }
    if (metTimeless) continue;
    if (!present[0] && !present[1]) return;
    const bool takeLead =
        present[0] && (!present[1] || HeldBefore(run.lead.HeldMessages()[next[0]],
                                                 run.follower.HeldMessages()[next[1]]));
    const Side side = takeLead ? Side::kLead : Side::kFollower;
    HeldMessage& message =
        sides[static_cast<int>(side)]->HeldMessages()[next[static_cast<int>(side)]++];
    writer.Message(originOf(side, message), message.time, [&] {
      if (message.failure) std::rethrow_exception(message.failure);
      return std::move(message.text);
    });
  }
}

}  // namespace

void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     TranscriptSink& sink, ProgressSink& progress, const BusyHook& busy,
                     MessageHandler* handler, const ReadAheadOptions& readAheadOptions) {
  const BusyScope busyScope(busy);
  RunMessages messages = ListFolders(lead.Directory(), follower.Directory());
  BuildTranscript(lead, follower, std::move(messages), sink, progress, nullptr, handler,
                  readAheadOptions);
}

void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     RunMessages messages, TranscriptSink& sink, ProgressSink& progress,
                     const BusyHook& busy, MessageHandler* handler,
                     const ReadAheadOptions& readAheadOptions) {
  const BusyScope busyScope(busy);
  // A folder beside held messages is read whole first, so both sides merge by one rule.
  if (messages.lead.kind() != messages.follower.kind()) {
    HoldFolder(messages.lead);
    HoldFolder(messages.follower);
  }
  // Undone in reverse: the readers stopped, the progress hidden, the lists released, busy off.
  ProgressHider progressHider;
  sink.ClearLines();
  progress.SetProgress(0);
  progress.SetMaxValue(static_cast<int>(messages.lead.size() + messages.follower.size()));
  progress.SetVisible(progress.MaxValue() > 128);
  progressHider.HideAtEnd(progress);

  TranscriptWriter writer(lead, follower, sink, progress, handler);
  if (messages.lead.kind() == ParticipantMessages::Kind::kFolder)
    MergeFolders(messages, writer, readAheadOptions);
  else
    MergeHeld(messages, writer);
}

}  // namespace pairloom
