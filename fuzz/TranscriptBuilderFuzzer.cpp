// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "fuzz/FuzzArchive.h"
#include "transcript/TranscriptBuilder.h"

namespace {

using pairloom::DateTimeFields;
using pairloom::TDateTime;

[[noreturn]] void Fail(const char* what, std::size_t line) {
  std::fprintf(stderr, "%s (line %zu)\n", what, line + 1);
  std::abort();
}

using pairloom::fuzzing::Input;
using pairloom::fuzzing::Message;

// Puts one space for each CR or LF, so "a\r\nb" becomes "a", two spaces and "b", and the length
// stays the same.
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
    // mkdtemp writes the unique name over the six X's in place, so it needs a writable buffer and
    // the X's must stay at the end of the path.
    if (mkdtemp(path->data()) == nullptr) std::abort();
    return path;
  }();
  return folder;
}

// Each input removes its own files; the folders go when the run ends.
void RemoveWorkFolder() {
  // rmdir removes only empty folders, so both inner folders go before the one that holds them.
  rmdir((WorkFolder() + "/lead").c_str());
  rmdir((WorkFolder() + "/follower").c_str());
  rmdir(WorkFolder().c_str());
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
    // Also catches a second clearing in mid-run, as the count would then be 2 at the next line.
    if (clears != 1) Fail("a line was added before the sink was cleared", lines.size());
    lines.push_back(line);
  }
};

struct Progress : pairloom::ProgressSink {
  // Starts at -1 so that a run which advances without first setting the progress ends one short of
  // the number of messages.
  int progress = -1;
  int max = -1;
  std::vector<bool> visible;
  void SetProgress(int value) override { progress = value; }
  void SetMaxValue(int value) override { max = value; }
  int MaxValue() const override { return max; }
  void SetVisible(bool value) override { visible.push_back(value); }
  void Advance(int count) override { progress += count; }
};

// Leaves value untouched when it returns false. The length is tested first, so no index passes the
// end.
bool TwoDigits(std::string_view s, std::size_t at, int& value) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
    return false;
  value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Accepts exactly DD.MM.YYYY. The year is read as two pairs: "28.02.2009" gives 20 and 9, so 20 *
// 100 + 9 = 2009. Whether such a date exists is not checked here. The day and month may already be
// overwritten when it returns false, and the hour and minute are left alone.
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

  std::string folders[2];
  for (int p = 0; p < 2; ++p) {
    // The final '/' matters, as file names are appended to the folder as they are. From the second
    // input on the folders already exist and mkdir changes nothing.
    participants[p].folder = folders[p] = WorkFolder() + (p == 0 ? "/lead/" : "/follower/");
    mkdir(participants[p].folder.c_str(), 0755);
  }
  const std::map<std::string, Message> byPath = pairloom::fuzzing::MessagesOfInput(in, folders);
  pairloom::fuzzing::WriteArchive(byPath, folders[0]);
  bool anyInvalid = false;
  bool anyUnreadable = false;
  std::map<std::string, const Message*> byTag;
  for (const auto& [path, m] : byPath) {
    // The tag is the content before its first '|', such as "#1.4" for the follower's fifth
    // message. Fuzzed text may hold another '|', but only after that one. The pointers lead into
    // byPath, which must stay unchanged while byTag is in use. A message replaced by a later one
    // of the same name has no tag here.
    byTag[m.content.substr(0, m.content.find('|'))] = &m;
    anyInvalid = anyInvalid || !m.valid;
    anyUnreadable = anyUnreadable || !m.readable;
  }

  Sink sink;
  // If the builder did not clear the sink, this line would remain first and fail the check that a
  // transcript begins with a header.
  sink.lines = {"left over from an earlier run"};
  Progress progress;
  std::vector<bool> busy;
  bool failedDecoding = false, failedOpening = false;
  std::string ending, inTurnEnding;
  try {
    pairloom::BuildTranscript(participants[0], participants[1], sink, progress,
                              [&](bool value) { busy.push_back(value); });
  } catch (const pairloom::EConvertError& e) {
    // Only these two failures are expected. An exception of another type leaves this function and
    // ends the fuzzing run as a crash.
    failedDecoding = true;
    ending = e.Message();
  } catch (const pairloom::EFOpenError& e) {
    failedOpening = true;
    ending = e.Message();
  }
  const bool failed = failedDecoding || failedOpening;

  // The same archive with every file read in turn gives the same run, failure included.
  Sink inTurn;
  Progress inTurnProgress;
  try {
    pairloom::BuildTranscript(participants[0], participants[1], inTurn, inTurnProgress, nullptr,
                              nullptr, {.readers = 0});
  } catch (const pairloom::Exception& e) {
    inTurnEnding = e.Message();
  }
  // Both runs need the files, so they go only now, yet before the checks, since a failed check
  // aborts and would leave them behind. The next input must find the folders empty.
  pairloom::fuzzing::RemoveArchive(byPath, folders[0]);
  if (inTurn.lines != sink.lines || inTurnEnding != ending ||
      inTurnProgress.progress != progress.progress)
    Fail("the run reading ahead differs from the run reading every file in turn",
         sink.lines.size());

  const std::size_t end = sink.lines.size();
  // When the input has both kinds of bad message, either failure may end the run. That is why each
  // kind is only required to have its cause present, while some failure must occur exactly when
  // there is a bad message.
  if (failed != (anyInvalid || anyUnreadable) || (failedDecoding && !anyInvalid) ||
      (failedOpening && !anyUnreadable))
    Fail("only a name that can't decode or a file that can't open ends a run early", end);
  if (busy != std::vector<bool>{true, false}) Fail("busy was not switched on and then off", end);
  const int total = static_cast<int>(byPath.size());
  if (progress.max != total) Fail("MaxValue is not the number of messages", end);
  // Exactly two calls are expected, on failed runs too: with 128 messages the first is false, with
  // 129 it is true.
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
      // The order of the tests keeps i + 1 within the lines. Two blank lines in a row fail as
      // well, because the second is no header.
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
    // hash is the place of the tab, so the tag starts one further on. With the tab at 20 and the
    // bar at 25 it is the four characters from 21 to 24, such as "#0.3".
    const std::string tag = line.substr(hash + 1, bar - hash - 1);
    const auto found = byTag.find(tag);
    if (found == byTag.end()) Fail("a message that is in no folder", i);
    const Message& m = *found->second;
    if (!m.readable) Fail("a message that could not be read has a line", i);
    if (++seen[tag] != 1) Fail("a message appears twice", i);
    ++messages;
    // The tag only tells which message to compare with; the time, the name and the whole text are
    // then checked at once.
    if (line !=
        pairloom::MessageLine(m.time, participants[m.participant].name, Flattened(m.content)))
      Fail("the line does not show its message", i);

    // Times can be compared exactly, since equal fields go through the same encoder and give the
    // same double. Two messages of one participant at the same minute may come in either order.
    if (messages > 1 && (m.time < previous ||
                         (m.time == previous && m.participant == 1 && previousParticipant == 0)))
      Fail("out of order: earlier first, the follower first at equal minutes", i);
    previous = m.time;
    previousParticipant = m.participant;

    // Parses the line before again, because the attempts on other lines may have changed header.
    // Index i - 1 exists, as a message at index 0 was refused above.
    const bool opensGroup = ParseHeader(sink.lines[i - 1], header);
    if (opensGroup) {
      const DateTimeFields date = pairloom::DecodeDateTime(m.time);
      if (date.year != header.year || date.month != header.month || date.day != header.day)
        Fail("the header does not show the date of the message that opens the group", i);
      // Must come before groupEnd is replaced below, while it still holds the end of the group
      // before.
      if (messages > 1 && m.time <= groupEnd) Fail("a new group while the last was open", i);
      DateTimeFields boundary = header;
      boundary.hour = 3;
      if (!pairloom::TryEncodeDateTime(boundary, groupEnd)) Fail("a header of no date", i);
      // A group dated 28.02.2009 runs to 03:00 on 1 March inclusive: a message at 03:00 still
      // belongs to it, one at 03:01 needs a new header. Adding a day to the number needs no carry
      // into month or year, and works for 31 December 9999 too, whose next day the encoder would
      // reject.
      groupEnd += 1.0;
    } else if (m.time > groupEnd) {
      Fail("a message past 03:00 of the day after its group's date", i);
    }
  }
  if (progress.progress != messages) Fail("Progress is not the number of messages written", end);
  // As no tag may appear twice, an equal count means that each message was written once.
  if (!failed && messages != total) Fail("not every message was written", end);
  return 0;
}
