// SPDX-License-Identifier: GPL-3.0-or-later
// The builder with its files read ahead against the same builder reading one file at a time:
// every call it makes, in order, and how the run ends must be the same, on the fuzz corpus, on
// generated archives and with failures anywhere; and no reader outlives its run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "archive/FolderScan.h"
#include "archive/MessageFile.h"
#include "base/Errors.h"
#include "fuzz/FuzzArchive.h"
#include "transcript/MergeOrder.h"
#include "transcript/ReadAhead.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom {
namespace {

using testing::Participant;
using testing::TempDir;

constexpr ReadAheadOptions kOneAtATime{.readers = 0};

// Read-ahead set-ups that reach the corners: the machine's choice, a ring too small for the
// readers, and a byte bound so small that every text waits for the builder.
const struct ReadAheadRow {
  const char* label;
  ReadAheadOptions options;
} kReadAheads[] = {
    {"chosen by the machine", {}},
    {"one reader, one slot", {.readers = 1, .maxFiles = 1}},
    {"many readers, a ring of three, one byte", {.readers = 8, .maxFiles = 3, .maxBytes = 1}},
};

// Threads of this process now. A sanitizer's runtime starts a helper thread of its own when the
// first thread is made; one made and joined beforehand keeps it out of the comparison.
int ThreadCount() {
  static const bool runtimeSettled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtimeSettled;
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// The thread count once it is down to `expected`, or after a few seconds. A join returns as
// soon as the kernel clears the thread's id, a moment before it drops the thread's entry from
// /proc/self/task; a reader that outlives its run keeps the count up past the wait.
int ThreadCountSettledTo(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = ThreadCount();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
  return count;
}

// Every call a run makes, one a line, and how it ended.
struct Log {
  std::string text;
  void Add(const std::string& line) { text += line + "\n"; }
};

struct LoggingSink : TranscriptSink {
  explicit LoggingSink(Log& log) : log(log) {}
  void ClearLines() override {
    log.Add("ClearLines");
    lines.clear();
  }
  int LineCount() const override { return static_cast<int>(lines.size()); }
  void AddLine(const std::string& line) override {
    log.Add("AddLine " + line);
    lines.push_back(line);
    if (onLine) onLine(lines.size());
  }
  Log& log;
  std::vector<std::string> lines;
  std::function<void(std::size_t count)> onLine;
};

struct LoggingProgress : ProgressSink {
  explicit LoggingProgress(Log& log) : log(log) {}
  void SetProgress(int value) override { log.Add("Progress " + std::to_string(value)); }
  void SetMaxValue(int value) override {
    log.Add("MaxValue " + std::to_string(value));
    max = value;
  }
  int MaxValue() const override { return max; }
  void SetVisible(bool value) override { log.Add(value ? "Visible" : "Hidden"); }
  void Advance(int count) override { log.Add("Advance " + std::to_string(count)); }
  Log& log;
  int max = 0;
};

struct LoggingHandler : MessageHandler {
  LoggingHandler(Log& log, FailureAction action) : log(log), action(action) {}
  void PrepareText(const MessageOrigin& origin, std::string& text) override {
    log.Add("Prepare " + origin.Where());
    if (text.find("refuse") != std::string::npos) throw Exception("refused");
    text = "<" + text + ">";
  }
  FailureAction OnMessageFailure(const MessageOrigin& origin, const Exception& failure) override {
    log.Add("Failure " + origin.Where() + ": " + failure.Message());
    return action;
  }
  Log& log;
  FailureAction action;
};

enum class Handling { kNone, kStop, kSkip };

std::string Ending(const std::function<void()>& run) {
  try {
    run();
  } catch (const EConvertError& e) {
    return "EConvertError " + e.Message();
  } catch (const EFOpenError& e) {
    return "EFOpenError " + e.Message();
  } catch (const EReadError& e) {
    return "EReadError " + e.Message();
  } catch (const Exception& e) {
    return "Exception " + e.Message();
  }
  return "ok";
}

// The whole visible result of one run.
std::string Describe(const ParticipantSource& lead, const ParticipantSource& follower,
                     const ReadAheadOptions& options, Handling handling = Handling::kNone) {
  Log log;
  LoggingSink sink(log);
  sink.lines = {"from an earlier run"};
  LoggingProgress progress(log);
  LoggingHandler handler(log,
                         handling == Handling::kSkip ? FailureAction::kSkip : FailureAction::kStop);
  const std::string end = Ending([&] {
    BuildTranscript(
        lead, follower, sink, progress, [&](bool busy) { log.Add(busy ? "Busy" : "Idle"); },
        handling == Handling::kNone ? nullptr : &handler, options);
  });
  return log.text + end;
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(PAIRLOOM_BUILDER_CORPUS))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ReadAhead, FuzzCorpusRunsAsOneFileAtATime) {
  const auto files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::ReadFile(file.string());
    TempDir root;
    const std::string folders[2] = {root.File("lead") + "/", root.File("follower") + "/"};
    for (const auto& folder : folders) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    fuzzing::Input in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    fuzzing::WriteArchive(fuzzing::MessagesOfInput(in, folders), folders[0]);
    const Participant lead("Lead", folders[0]), follower("Follower", folders[1]);
    for (const Handling handling : {Handling::kNone, Handling::kSkip}) {
      const std::string expected = Describe(lead, follower, kOneAtATime, handling);
      for (const auto& row : kReadAheads)
        ASSERT_EQ(Describe(lead, follower, row.options, handling), expected) << row.label;
    }
  }
}

// A deterministic archive: a shared timeline with equal minutes across the folders, texts of
// every length (CR LF, empty, and now and then one above the size readers take unasked).
void WriteGeneratedArchive(const std::string& lead, const std::string& follower, int messages,
                           unsigned seed) {
  std::mt19937 random(seed);
  int minute = 0;
  for (int i = 0; i < messages; ++i) {
    if (random() % 3 != 0) minute += 1 + static_cast<int>(random() % 200);
    TDateTime t = 0;
    TryEncodeDateTime({2008, 1, 1, 0, 0}, t);
    const DateTimeFields f = DecodeDateTime(t + minute / 1440.0 + 1e-9);
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d.txt", f.year, f.month, f.day, f.hour,
                  f.minute);
    const std::string& folder = random() % 2 ? lead : follower;
    std::size_t length = random() % 80;
    if (random() % 400 == 0) length = 70 * 1024 + random() % (200 * 1024);
    if (random() % 50 == 0) length = 0;
    std::string text = "#" + std::to_string(i) + " ";
    for (std::size_t k = 0; k < length; ++k) text += static_cast<char>(0xC0 + random() % 64);
    if (random() % 7 == 0) text += "\r\nmore";
    fuzzing::WriteFile(folder + name, text);
  }
}

TEST(ReadAhead, GeneratedArchivesRunAsOneFileAtATime) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    TempDir lead, follower;
    WriteGeneratedArchive(lead.Folder(), follower.Folder(), 1500, seed);
    const Participant leadSource("L", lead.Folder()), followerSource("F", follower.Folder());
    for (const Handling handling : {Handling::kNone, Handling::kSkip}) {
      const std::string expected = Describe(leadSource, followerSource, kOneAtATime, handling);
      for (const auto& row : kReadAheads)
        ASSERT_EQ(Describe(leadSource, followerSource, row.options, handling), expected)
            << row.label;
    }
  }
}

// 400 days, one message a day on each side at 12:00, so that the transcript runs F0 L0 F1 L1 …
// (the follower first on equal minutes); faults are laid over it.
struct Fault {
  enum Kind { kMissing, kBadTime, kTooLarge, kRefused } kind;
  int side;  // 0 lead, 1 follower
  int day;
};

struct FaultyArchive {
  static constexpr int kDays = 400;
  TempDir dirs[2];
  explicit FaultyArchive(const std::vector<Fault>& faults) {
    for (int side = 0; side < 2; ++side)
      for (int day = 0; day < kDays; ++day)
        fuzzing::WriteFile(Path(side, day), std::string(side ? "F" : "L") + std::to_string(day));
    for (const Fault& fault : faults) {
      const std::string path = Path(fault.side, fault.day);
      switch (fault.kind) {
        case Fault::kMissing:
          unlink(path.c_str());
          EXPECT_EQ(symlink("missing", path.c_str()), 0);
          break;
        case Fault::kBadTime:  // hour 24: met right after that day's message of its side
          fuzzing::WriteFile(path.substr(0, path.size() - 8) + "2400.txt", "bad");
          break;
        case Fault::kTooLarge:
          EXPECT_EQ(truncate(path.c_str(), kMaxMessageFileSize + 1), 0);
          break;
        case Fault::kRefused:
          fuzzing::WriteFile(path, "refuse");
          break;
      }
    }
  }
  std::string Name(int day) const {
    TDateTime t = 0;
    TryEncodeDateTime({2020, 1, 1, 12, 0}, t);
    const DateTimeFields f = DecodeDateTime(t + day + 1e-9);
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d1200.txt", f.year, f.month, f.day);
    return name;
  }
  std::string Path(int side, int day) const { return dirs[side].Folder() + Name(day); }
};

TEST(ReadAhead, FirstFailureInTranscriptOrderEndsTheRunWithTheLinesBeforeIt) {
  struct Case {
    const char* label;
    std::vector<Fault> faults;  // the first in transcript order first
    std::string failure;        // of the first; the path placeholder is %s
    int messagesBefore;
  } cases[] = {
      {"a missing file at the start, bad names and missing files after",
       {{Fault::kMissing, 1, 0}, {Fault::kBadTime, 0, 3}, {Fault::kMissing, 0, 10}},
       "EFOpenError Cannot open file \"%s\". No such file or directory",
       0},
      {"a bad name in the middle, missing files right after it",
       {{Fault::kBadTime, 0, 150}, {Fault::kMissing, 1, 151}, {Fault::kMissing, 0, 151}},
       "EConvertError ''2020/5/30 24:0:0.0'' is not a valid date and time",
       302},
      {"a file too large in the middle, one missing right after",
       {{Fault::kTooLarge, 1, 200}, {Fault::kMissing, 0, 200}, {Fault::kBadTime, 1, 390}},
       "EFOpenError Cannot open file \"%s\". File too large",
       400},
      {"the very last message",
       {{Fault::kMissing, 0, 399}},
       "EFOpenError Cannot open file \"%s\". No such file or directory",
       799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FaultyArchive archive(c.faults);
    const Participant lead("L", archive.dirs[0].Folder()), follower("F", archive.dirs[1].Folder());
    const std::string expected = Describe(lead, follower, kOneAtATime);

    // The one-at-a-time run itself ends as it must: at the first fault, all before it kept.
    std::string failure = c.failure;
    if (const auto at = failure.find("%s"); at != std::string::npos)
      failure.replace(at, 2, archive.Path(c.faults[0].side, c.faults[0].day));
    ASSERT_TRUE(expected.ends_with("\n" + failure)) << expected.substr(expected.size() - 300);
    int lines = 0;
    for (std::size_t at = 0; (at = expected.find(":\t", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, c.messagesBefore);

    for (const auto& row : kReadAheads) {
      EXPECT_EQ(Describe(lead, follower, row.options), expected) << row.label;
      // Going on past every failure reports each, in transcript order, and reads on.
      EXPECT_EQ(Describe(lead, follower, row.options, Handling::kSkip),
                Describe(lead, follower, kOneAtATime, Handling::kSkip))
          << row.label;
      EXPECT_EQ(Describe(lead, follower, row.options, Handling::kStop),
                Describe(lead, follower, kOneAtATime, Handling::kStop))
          << row.label;
    }
  }
}

TEST(ReadAhead, PreparedTextRefusedByTheHandlerStopsOrSkipsAsWithout) {
  FaultyArchive archive(
      {{Fault::kRefused, 0, 5}, {Fault::kMissing, 1, 6}, {Fault::kRefused, 1, 9}});
  const Participant lead("L", archive.dirs[0].Folder()), follower("F", archive.dirs[1].Folder());
  for (const Handling handling : {Handling::kStop, Handling::kSkip}) {
    const std::string expected = Describe(lead, follower, kOneAtATime, handling);
    EXPECT_NE(expected.find("Failure " + archive.Path(0, 5) + ": refused"), std::string::npos);
    for (const auto& row : kReadAheads)
      EXPECT_EQ(Describe(lead, follower, row.options, handling), expected) << row.label;
  }
}

// A source whose folder is another one after the listing, as a window would give if its edit
// changed during the run: the folder is listed once, when the run begins, and every text comes
// from that folder.
TEST(ReadAhead, FolderNamedWhenTheRunBeginsIsTheOneItsTextsComeFrom) {
  struct Moving : ParticipantSource {
    std::string name, first, later;
    mutable int asked = 0;
    std::string PersonName() const override { return name; }
    std::string Directory() const override { return ++asked == 1 ? first : later; }
  };
  TempDir a, b, follower;
  for (const char* file : {"202001011200.txt", "202001021200.txt"}) {
    fuzzing::WriteFile(a.Folder() + file, std::string("a ") + file);
    fuzzing::WriteFile(b.Folder() + file, std::string("b ") + file);
  }
  const Participant followerSource("F", follower.Folder());
  for (const auto& row : kReadAheads) {
    Moving lead;
    lead.name = "L";
    lead.first = a.Folder();
    lead.later = b.Folder();
    Moving again = lead;
    const std::string expected = Describe(again, followerSource, kOneAtATime);
    EXPECT_NE(expected.find("a 202001021200.txt"), std::string::npos);
    EXPECT_EQ(expected.find("b 2020"), std::string::npos);
    EXPECT_EQ(Describe(lead, followerSource, row.options), expected) << row.label;
  }
}

// Which message files a run opened, by their position in the transcript (F0 L0 F1 L1 … of the
// archive above), seen through inotify on both folders.
class OpenWatch {
 public:
  explicit OpenWatch(const FaultyArchive& archive) : archive_(archive) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (int side = 0; side < 2; ++side)
      watches_[side] = inotify_add_watch(fd_, archive.dirs[side].path().c_str(), IN_OPEN);
  }
  ~OpenWatch() { close(fd_); }
  bool Ready() const { return fd_ >= 0 && watches_[0] >= 0 && watches_[1] >= 0; }
  // The highest position opened since the watch began; -1 for none.
  int LastOpened() {
    int last = -1;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->len == 0) continue;
        const int side = event->wd == watches_[0] ? 0 : 1;
        for (int day = 0; day < FaultyArchive::kDays; ++day)
          if (archive_.Name(day) == event->name) last = std::max(last, 2 * day + (side == 0));
      }
    }
    return last;
  }

 private:
  const FaultyArchive& archive_;
  int fd_ = -1;
  int watches_[2] = {-1, -1};
};

// A run that stops reads nothing beyond what was already in flight when the failure came: past
// a bad name nothing at all, past a failed read no more than the ring held.
TEST(ReadAhead, RunThatStopsReadsNoFurther) {
  struct Case {
    const char* label;
    Fault fault;
    int position;  // of the failing message, or of the bad name's place
    int slack;     // files beyond it that may have been in flight
  } cases[] = {
      {"a bad name", {Fault::kBadTime, 0, 150}, 302, 0},
      {"a missing file", {Fault::kMissing, 1, 200}, 400, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FaultyArchive archive({c.fault});
    const Participant lead("L", archive.dirs[0].Folder()), follower("F", archive.dirs[1].Folder());
    OpenWatch watch(archive);
    ASSERT_TRUE(watch.Ready());
    const std::string ending = Describe(lead, follower, {.readers = 8, .maxFiles = 16});
    EXPECT_FALSE(ending.ends_with("ok"));
    const int last = watch.LastOpened();
    EXPECT_GE(last, c.position - 1);
    EXPECT_LT(last, c.position + c.slack);
  }
}

TEST(ReadAhead, NoReaderOutlivesItsRun) {
  struct Case {
    const char* label;
    std::vector<Fault> faults;
    std::size_t throwAtLine;  // 0: the sink never throws
    std::string ending;       // how the run ends, its start
  } cases[] = {
      {"to the end", {}, 0, "ok"},
      {"a missing file", {{Fault::kMissing, 0, 20}}, 0, "EFOpenError"},
      {"a bad name", {{Fault::kBadTime, 1, 3}}, 0, "EConvertError"},
      {"a sink that throws", {}, 25, "sink"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FaultyArchive archive(c.faults);
    const Participant lead("L", archive.dirs[0].Folder()), follower("F", archive.dirs[1].Folder());
    // Rings smaller than the archive, so that the readers are still reading, or waiting for
    // room, when the lines come: with room for every file they may all be done before the first.
    for (const ReadAheadOptions options : {ReadAheadOptions{.readers = 4, .maxFiles = 64},
                                           ReadAheadOptions{.readers = 4, .maxFiles = 2}}) {
      const int before = ThreadCount();
      int during = 0;
      Log log;
      LoggingSink sink(log);
      sink.onLine = [&](std::size_t count) {
        during = std::max(during, ThreadCount());
        if (count == c.throwAtLine) throw std::runtime_error("sink");
      };
      LoggingProgress progress(log);
      std::string ending;
      try {
        ending = Ending(
            [&] { BuildTranscript(lead, follower, sink, progress, nullptr, nullptr, options); });
      } catch (const std::runtime_error& e) {
        ending = e.what();
      }
      EXPECT_TRUE(ending.starts_with(c.ending)) << ending;
      EXPECT_GT(during, before) << "the files were not read ahead";
      EXPECT_LE(ThreadCountSettledTo(before), before) << "a reader outlived its run";
    }
  }
}

// The texts come from the readers, in the plan's order, not from Take reading them itself.
TEST(ReadAhead, HandsOverEveryTextInMergeOrderFromItsReaders) {
  TempDir lead, follower;
  WriteGeneratedArchive(lead.Folder(), follower.Folder(), 600, 7);
  fuzzing::WriteFile(lead.Folder() + "200801011261.txt", "a bad name among them");
  MessageNameList names[2];
  CollectMessageFiles(lead.Folder(), names[0]);
  CollectMessageFiles(follower.Folder(), names[1]);
  const std::string folders[2] = {lead.Folder(), follower.Folder()};
  for (const auto& row : kReadAheads) {
    SCOPED_TRACE(row.label);
    ReadAhead readAhead(folders[0], folders[1], names[0], names[1], row.options);
    EXPECT_GT(readAhead.Readers(), 0u);
    MergeOrder order(names[0], names[1]);
    int messages = 0;
    for (MergeStep step = order.Next(); step.kind != MergeStep::Kind::kEnd; step = order.Next()) {
      if (step.kind == MergeStep::Kind::kBadName) {
        readAhead.PassBadName();
      } else {
        const std::string path = folders[static_cast<int>(step.side)] +
                                 std::string(names[static_cast<int>(step.side)][step.index]);
        ASSERT_EQ(readAhead.Take(step, folders[static_cast<int>(step.side)]),
                  ReadMessageText(path));
        ++messages;
      }
      order.Drop();
    }
    EXPECT_EQ(messages, static_cast<int>(names[0].size() + names[1].size()) - 1);
    EXPECT_TRUE(readAhead.FollowsThePlan());
  }
}

// A message asked for out of order still gets its own text, read there and then.
TEST(ReadAhead, TextAskedForOutOfOrderIsReadWhereItIsAsked) {
  TempDir lead, follower;
  fuzzing::WriteFile(lead.Folder() + "202001011200.txt", "first");
  fuzzing::WriteFile(lead.Folder() + "202001011300.txt", "second");
  MessageNameList names[2];
  CollectMessageFiles(lead.Folder(), names[0]);
  ReadAhead readAhead(lead.Folder(), follower.Folder(), names[0], names[1], {.readers = 2});
  const MergeStep second{MergeStep::Kind::kMessage, Side::kLead, 1, 0};
  EXPECT_EQ(readAhead.Take(second, lead.Folder()), "second");
  EXPECT_FALSE(readAhead.FollowsThePlan());
  const MergeStep first{MergeStep::Kind::kMessage, Side::kLead, 0, 0};
  EXPECT_EQ(readAhead.Take(first, lead.Folder()), "first");
}

TEST(ReadAhead, OneAtATimeStartsNoThread) {
  FaultyArchive archive({});
  const Participant lead("L", archive.dirs[0].Folder()), follower("F", archive.dirs[1].Folder());
  const int before = ThreadCount();
  int during = 0;
  Log log;
  LoggingSink sink(log);
  sink.onLine = [&](std::size_t) { during = std::max(during, ThreadCount()); };
  LoggingProgress progress(log);
  BuildTranscript(lead, follower, sink, progress, nullptr, nullptr, kOneAtATime);
  // At most: `before` may still count a thread an earlier test joined (ThreadCountSettledTo).
  EXPECT_LE(during, before);
}

}  // namespace
}  // namespace pairloom
