#include "transcript/TranscriptBuilder.h"

#include <cstddef>
#include <tuple>

#include "archive/FolderScan.h"
#include "archive/MessageFile.h"

namespace pairloom {
namespace {

void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// A name list consumed from the front in O(1): the names stay, a start index moves. The head's
// time stamp is decoded once, on the pass on which the name becomes the head, which is the pass
// on which a bad name must stop the run.
class PendingNames {
 public:
  MessageNameList names;
  bool Empty() const { return next_ == names.size(); }
  std::string_view Head() const { return names[next_]; }
  TDateTime HeadTime() {
    if (!headDecoded_) {
      headTime_ = FileNameToDateTime(Head());
      headDecoded_ = true;
    }
    return headTime_;
  }
  void DropHead() {
    ++next_;
    headDecoded_ = false;
  }
  std::size_t Size() const { return names.size() - next_; }

 private:
  std::size_t next_ = 0;
  bool headDecoded_ = false;
  TDateTime headTime_ = 0;
};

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
FailureAction OnFailure(MessageHandler* handler, std::string_view directory,
                        std::string_view name) {
  if (handler == nullptr) return FailureAction::kStop;
  try {
    throw;
  } catch (const Exception& failure) {
    return handler->OnMessageFailure(directory, name, failure);
  }
}

}  // namespace

void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     TranscriptSink& sink, ProgressSink& progress, const BusyHook& busy,
                     MessageHandler* handler) {
  const BusyScope busyScope(busy);

  // Undone in reverse: the progress hidden, the follower's list released, then the lead's, and
  // busy off last.
  PendingNames leadNames;
  PendingNames followerNames;
  ProgressHider progressHider;
  CollectMessageFiles(lead.Directory(), leadNames.names);
  CollectMessageFiles(follower.Directory(), followerNames.names);

  TDateTime groupEnd = 0.0;
  // The first message always opens a group, also one timed at or before day 0.
  bool groupOpened = false;
  sink.ClearLines();

  progress.SetProgress(0);
  progress.SetMaxValue(static_cast<int>(leadNames.Size() + followerNames.Size()));
  progress.SetVisible(progress.MaxValue() > 128);
  progressHider.HideAtEnd(progress);

  while (!leadNames.Empty() || !followerNames.Empty()) {
    TDateTime leadTime = 0;
    TDateTime followerTime = 0;
    // The lead's head first, so that its failure is the one reported when both are bad.
    PendingNames* badHead = nullptr;
    for (auto [names, time, source] : {std::tuple{&leadNames, &leadTime, &lead},
                                       std::tuple{&followerNames, &followerTime, &follower}}) {
      if (names->Empty()) continue;
      try {
        *time = names->HeadTime();
      } catch (const EConvertError&) {
        if (OnFailure(handler, source->Directory(), names->Head()) == FailureAction::kStop) throw;
        badHead = names;
        break;
      }
    }
    if (badHead != nullptr) {
      badHead->DropHead();
      progress.Advance(1);
      continue;
    }

    const bool takeLead = !leadNames.Empty() && (followerNames.Empty() || leadTime < followerTime);
    PendingNames& chosen = takeLead ? leadNames : followerNames;
    const ParticipantSource& source = takeLead ? lead : follower;
    const TDateTime t = takeLead ? leadTime : followerTime;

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
      text = ReadMessageText(directory + std::string(chosen.Head()));
      if (handler != nullptr) handler->PrepareText(directory, chosen.Head(), text);
    } catch (const Exception&) {
      if (OnFailure(handler, directory, chosen.Head()) == FailureAction::kStop) {
        if (opensGroup) openGroup();
        throw;
      }
      chosen.DropHead();
      progress.Advance(1);
      continue;
    }

    if (opensGroup) openGroup();
    sink.AddLine(MessageLine(t, name, text));
    chosen.DropHead();
    progress.Advance(1);
  }
}

}  // namespace pairloom
