// Fuzzes the transcript builder over archives made from the input, written as real folders on
// a memory file system, and checks every run against the builder's rules rather than against a
// second implementation: messages in time order with the follower first at equal minutes, one
// header per day group with a blank line before each but the first, every message exactly
// once, the progress complete and the busy state switched on and then off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "base/Errors.h"
#include "transcript/TranscriptBuilder.h"

namespace {

using pairloom::DateTimeFields;
using pairloom::TDateTime;

[[noreturn]] void Fail(const char* what, std::size_t line) {
  std::fprintf(stderr, "%s (line %zu)\n", what, line + 1);
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t count) {
    std::string s;
    while (count-- > 0 && at_ < size_) s += static_cast<char>(data_[at_++]);
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Message {
  int participant = 0;  // 0 lead, 1 follower
  std::string fileName;
  std::string content;
  TDateTime time = 0;
  bool valid = true;
  bool readable = true;  // false: a dangling link stands in its place
};

// Few distinct values, so that equal minutes, group boundaries and month ends meet often; the
// years reach both ends of the range and the negative day numbers before 1900.
DateTimeFields MakeFields(Input& in, bool& valid) {
  static constexpr int kYears[] = {2008, 2008, 2009, 1899, 1, 9999};
  static constexpr int kMonths[] = {1, 2, 3, 12};
  static constexpr int kDays[] = {1, 2, 3, 28, 29, 30, 31};
  static constexpr int kHours[] = {0, 1, 2, 3, 3, 4, 12, 23};
  static constexpr int kMinutes[] = {0, 0, 1, 59};
  DateTimeFields f;
  f.year = kYears[in.Byte() % 6];
  const std::uint8_t month = in.Byte();
  f.month = month == 0xFF ? 13 : kMonths[month % 4];  // now and then a name that can't decode
  valid = f.month <= 12;
  f.day = kDays[in.Byte() % 7];
  if (valid && f.day > pairloom::DaysInMonth(f.year, f.month))
    f.day = pairloom::DaysInMonth(f.year, f.month);
  f.hour = kHours[in.Byte() % 8];
  f.minute = kMinutes[in.Byte() % 4];
  return f;
}

std::string Flattened(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Never destroyed: the clean-up at exit still needs it.
const std::string& WorkFolder() {
  static const std::string& folder = *[] {
    auto* path = new std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    *path += "/pairloom-fuzz-XXXXXX";
    if (mkdtemp(path->data()) == nullptr) std::abort();
    return path;
  }();
  return folder;
}

// Each input removes its own files; the folders go when the run ends.
void RemoveWorkFolder() {
  rmdir((WorkFolder() + "/lead").c_str());
  rmdir((WorkFolder() + "/follower").c_str());
  rmdir(WorkFolder().c_str());
}

void WriteFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    std::abort();
  close(fd);
}

struct Participant : pairloom::ParticipantSource {
  std::string name;
  std::string folder;
  std::string PersonName() const override { return name; }
  std::string Directory() const override { return folder; }
};

struct Sink : pairloom::TranscriptSink {
  std::vector<std::string> lines;
  int clears = 0;
  void ClearLines() override {
    ++clears;
    lines.clear();
  }
  int LineCount() const override { return static_cast<int>(lines.size()); }
  void AddLine(const std::string& line) override {
    if (clears != 1) Fail("a line was added before the sink was cleared", lines.size());
    lines.push_back(line);
  }
};

struct Progress : pairloom::ProgressSink {
  int progress = -1;
  int max = -1;
  std::vector<bool> visible;
  void SetProgress(int value) override { progress = value; }
  void SetMaxValue(int value) override { max = value; }
  int MaxValue() const override { return max; }
  void SetVisible(bool value) override { visible.push_back(value); }
  void Advance(int count) override { progress += count; }
};

bool TwoDigits(std::string_view s, std::size_t at, int& value) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
    return false;
  value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

bool ParseHeader(std::string_view line, DateTimeFields& date) {
  int century, year;
  if (line.size() != 10 || line[2] != '.' || line[5] != '.' || !TwoDigits(line, 0, date.day) ||
      !TwoDigits(line, 3, date.month) || !TwoDigits(line, 6, century) || !TwoDigits(line, 8, year))
    return false;
  date.year = century * 100 + year;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WorkFolder();
  std::atexit(RemoveWorkFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Participant participants[2];
  participants[0].name = "Lead";
  participants[1].name = "Follower";

  // Later files of the same name replace earlier ones, as on disk.
  std::map<std::string, Message> byPath;
  bool anyInvalid = false;
  bool anyUnreadable = false;
  for (int p = 0; p < 2; ++p) {
    participants[p].folder = WorkFolder() + (p == 0 ? "/lead/" : "/follower/");
    mkdir(participants[p].folder.c_str(), 0755);
    const std::uint8_t countByte = in.Byte();
    const int count = countByte >= 240 ? 60 + countByte % 10 : countByte % 16;
    for (int i = 0; i < count; ++i) {
      Message m;
      m.participant = p;
      const DateTimeFields f = MakeFields(in, m.valid);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour,
                    f.minute);
      const std::uint8_t kind = in.Byte();
      m.fileName = std::string(digits) + (kind % 8 == 0 ? ".TXT" : ".txt");
      m.readable = kind != 0x55;
      // A unique tag ties each line to its message; the rest of the text is fuzzed.
      m.content = "#" + std::to_string(p) + "." + std::to_string(i) + "|" + in.Bytes(in.Byte() % 8);
      if (m.valid) pairloom::TryEncodeDateTime(f, m.time);
      byPath[participants[p].folder + m.fileName] = m;
    }
  }
  // A file that merely ends in .txt takes no part.
  WriteFile(participants[0].folder + "notes.txt", "not a message");
  std::map<std::string, const Message*> byTag;
  for (const auto& [path, m] : byPath) {
    if (m.readable)
      WriteFile(path, m.content);
    else if (symlink("missing", path.c_str()) != 0)
      std::abort();
    byTag[m.content.substr(0, m.content.find('|'))] = &m;
    anyInvalid = anyInvalid || !m.valid;
    anyUnreadable = anyUnreadable || !m.readable;
  }

  Sink sink;
  sink.lines = {"left over from an earlier run"};
  Progress progress;
  std::vector<bool> busy;
  bool failedDecoding = false, failedOpening = false;
  try {
    pairloom::BuildTranscript(participants[0], participants[1], sink, progress,
                              [&](bool value) { busy.push_back(value); });
  } catch (const pairloom::EConvertError&) {
    failedDecoding = true;
  } catch (const pairloom::EFOpenError&) {
    failedOpening = true;
  }
  const bool failed = failedDecoding || failedOpening;
  for (const auto& [path, m] : byPath) unlink(path.c_str());
  unlink((participants[0].folder + "notes.txt").c_str());

  const std::size_t end = sink.lines.size();
  if (failed != (anyInvalid || anyUnreadable) || (failedDecoding && !anyInvalid) ||
      (failedOpening && !anyUnreadable))
    Fail("only a name that can't decode or a file that can't open ends a run early", end);
  if (busy != std::vector<bool>{true, false}) Fail("busy was not switched on and then off", end);
  const int total = static_cast<int>(byPath.size());
  if (progress.max != total) Fail("MaxValue is not the number of messages", end);
  if (progress.visible != std::vector<bool>{total > 128, false})
    Fail("the progress was not shown above 128 messages and hidden at the end", end);

  TDateTime groupEnd = 0;
  TDateTime previous = 0;
  int previousParticipant = -1;
  DateTimeFields header;
  int messages = 0;
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < sink.lines.size(); ++i) {
    const std::string& line = sink.lines[i];
    if (line.empty()) {
      if (i == 0 || i + 1 == sink.lines.size() || !ParseHeader(sink.lines[i + 1], header))
        Fail("a blank line that does not separate two groups", i);
      continue;
    }
    if (ParseHeader(line, header)) {
      if (i > 0 && !sink.lines[i - 1].empty()) Fail("a header without a blank line before", i);
      // Only a message that could not be read leaves its header as the last line.
      if (i + 1 == sink.lines.size() && !failedOpening) Fail("a header without its message", i);
      continue;
    }
    if (i == 0) Fail("the transcript does not begin with a header", i);
    const std::size_t bar = line.find('|');
    const std::size_t hash = line.find("\t#");
    if (bar == std::string::npos || hash == std::string::npos) Fail("not a message line", i);
    const std::string tag = line.substr(hash + 1, bar - hash - 1);
    const auto found = byTag.find(tag);
    if (found == byTag.end()) Fail("a message that is in no folder", i);
    const Message& m = *found->second;
    if (!m.readable) Fail("a message that could not be read has a line", i);
    if (++seen[tag] != 1) Fail("a message appears twice", i);
    ++messages;
    if (line !=
        pairloom::MessageLine(m.time, participants[m.participant].name, Flattened(m.content)))
      Fail("the line does not show its message", i);

    if (messages > 1 && (m.time < previous ||
                         (m.time == previous && m.participant == 1 && previousParticipant == 0)))
      Fail("out of order: earlier first, the follower first at equal minutes", i);
    previous = m.time;
    previousParticipant = m.participant;

    const bool opensGroup = ParseHeader(sink.lines[i - 1], header);
    if (opensGroup) {
      const DateTimeFields date = pairloom::DecodeDateTime(m.time);
      if (date.year != header.year || date.month != header.month || date.day != header.day)
        Fail("the header does not show the date of the message that opens the group", i);
      if (messages > 1 && m.time <= groupEnd) Fail("a new group while the last was open", i);
      DateTimeFields boundary = header;
      boundary.hour = 3;
      if (!pairloom::TryEncodeDateTime(boundary, groupEnd)) Fail("a header of no date", i);
      groupEnd += 1.0;
    } else if (m.time > groupEnd) {
      Fail("a message past 03:00 of the day after its group's date", i);
    }
  }
  if (progress.progress != messages) Fail("Progress is not the number of messages written", end);
  if (!failed && messages != total) Fail("not every message was written", end);
  return 0;
}
