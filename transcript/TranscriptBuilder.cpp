#include "transcript/TranscriptBuilder.h"

#include <cstddef>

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

void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     TranscriptSink& sink, ProgressSink& progress, const BusyHook& busy) {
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
    if (!leadNames.Empty()) leadTime = leadNames.HeadTime();
    if (!followerNames.Empty()) followerTime = followerNames.HeadTime();

    const bool takeLead = !leadNames.Empty() && (followerNames.Empty() || leadTime < followerTime);
    PendingNames& chosen = takeLead ? leadNames : followerNames;
    const ParticipantSource& source = takeLead ? lead : follower;
    const TDateTime t = takeLead ? leadTime : followerTime;

    const std::string name = source.PersonName();
    std::string directory = source.Directory();

    if (!groupOpened || CombineDateTime(t, t) > groupEnd) {
      if (sink.LineCount() > 0) sink.AddLine(std::string());
      sink.AddLine(DayHeaderLine(t));
      groupEnd = CombineDateTime(t, DayBoundaryTime) + 1.0;
      groupOpened = true;
    }

    sink.AddLine(MessageLine(t, name, ReadMessageText(directory.append(chosen.Head()))));
    chosen.DropHead();
    progress.Advance(1);
  }
}

}  // namespace pairloom
