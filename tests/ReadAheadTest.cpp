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

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "archive/FolderScan.h"
#include "archive/MessageFile.h"
#include "base/Errors.h"
#include "fuzz/FuzzArchive.h"
#include "tests/support/Support.h"
#include "transcript/MergeOrder.h"
#include "transcript/ReadAhead.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom {

// What the read-ahead holds at a moment: the files claimed that the builder has not taken, and
// their bytes. Read on the builder's thread, as Take is.
struct ReadAheadInspection {
  static ReadAhead::Held HeldNow(const ReadAhead& readAhead) {
    const std::lock_guard<std::mutex> lock(readAhead.mutex_);
    return {readAhead.planned_ - readAhead.nextToTake_,
            readAhead.heldBytes_ - readAhead.givenBack_};
  }
};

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

// The threads left once the run is over. A joined thread may still be listed for a moment while
// the kernel finishes its exit (closing a descriptor table of its own, say): waited for, a few
// seconds at most.
int ThreadsLeft(int expected) {
  int count = ThreadCount();
  for (int tries = 0; count > expected && tries < 300; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

using testing::CallLog;

// The support library's sink, with a look at each line as it arrives.
struct WatchedSink : testing::RecordingSink {
  using RecordingSink::RecordingSink;
  void AddLine(const std::string& line) override {
    RecordingSink::AddLine(line);
    if (onLine) onLine(lines.size());
  }
  std::function<void(std::size_t count)> onLine;
};

struct LoggingHandler : MessageHandler {
  LoggingHandler(CallLog& log, FailureAction action) : log(log), action(action) {}
  void PrepareText(const MessageOrigin& origin, std::string& text) override {
    log.calls.push_back("Prepare " + origin.Where());
    if (text.find("refuse") != std::string::npos) throw Exception("refused");
    text = "<" + text + ">";
  }
  FailureAction OnMessageFailure(const MessageOrigin& origin, const Exception& failure) override {
    log.calls.push_back("Failure " + origin.Where() + ": " + failure.Message());
    return action;
  }
  CallLog& log;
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
  CallLog log;
  testing::RecordingSink sink(log);
  sink.lines = {"from an earlier run"};
  testing::RecordingProgress progress(log);
  LoggingHandler handler(log,
                         handling == Handling::kSkip ? FailureAction::kSkip : FailureAction::kStop);
  const std::string end = Ending([&] {
    BuildTranscript(
        lead, follower, sink, progress,
        [&](bool busy) { log.calls.push_back(busy ? "Busy" : "Idle"); },
        handling == Handling::kNone ? nullptr : &handler, options);
  });
  std::string text;
  for (const std::string& call : log.calls) text += call + "\n";
  return text + end;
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
    // Rings smaller than the archive, so that the readers are still there at the first line.
    for (const ReadAheadOptions options : {ReadAheadOptions{.readers = 4, .maxFiles = 64},
                                           ReadAheadOptions{.readers = 4, .maxFiles = 2}}) {
      const int before = ThreadCount();
      int during = 0;
      CallLog log;
      WatchedSink sink(log);
      sink.onLine = [&](std::size_t count) {
        during = std::max(during, ThreadCount());
        if (count == c.throwAtLine) throw std::runtime_error("sink");
      };
      testing::RecordingProgress progress(log);
      std::string ending;
      try {
        ending = Ending(
            [&] { BuildTranscript(lead, follower, sink, progress, nullptr, nullptr, options); });
      } catch (const std::runtime_error& e) {
        ending = e.what();
      }
      EXPECT_TRUE(ending.starts_with(c.ending)) << ending;
      EXPECT_GT(during, before) << "the files were not read ahead";
      // At most: `before` may still count a thread an earlier case joined.
      EXPECT_LE(ThreadsLeft(before), before);
    }
  }
}

// The texts come from the readers, in the plan's order.
TEST(ReadAhead, HandsOverEveryTextInThePlansOrder) {
  TempDir lead, follower;
  WriteGeneratedArchive(lead.Folder(), follower.Folder(), 600, 7);
  fuzzing::WriteFile(lead.Folder() + "200801011261.txt", "a bad name among them");
  MessageNameList names[2];
  CollectMessageFiles(lead.Folder(), names[0]);
  CollectMessageFiles(follower.Folder(), names[1]);
  const std::string folders[2] = {lead.Folder(), follower.Folder()};
  const std::vector<MergeStep> plan = PlanMerge(names[0], names[1]);
  for (const auto& row : kReadAheads) {
    SCOPED_TRACE(row.label);
    ReadAhead readAhead(folders[0], folders[1], names[0], names[1], plan, row.options);
    EXPECT_GT(readAhead.Readers(), 0u);
    int messages = 0;
    for (std::size_t sequence = 0; sequence < plan.size(); ++sequence) {
      const MergeStep& step = plan[sequence];
      const int side = static_cast<int>(step.side);
      if (step.kind == MergeStep::Kind::kBadName) {
        readAhead.PassBadName(sequence);
      } else {
        ASSERT_EQ(readAhead.Take(sequence, folders[side]),
                  ReadMessageText(folders[side] + std::string(names[side][step.index])));
        ++messages;
      }
    }
    EXPECT_EQ(messages, static_cast<int>(names[0].size() + names[1].size()) - 1);
    const ReadAhead::Held after = ReadAheadInspection::HeldNow(readAhead);
    EXPECT_EQ(after.files, 0u);
    EXPECT_EQ(after.bytes, 0u);
  }
}

// The builder walks the plan; a step asked for out of it is a fault of the caller, refused
// without disturbing what the readers hold.
TEST(ReadAhead, StepOutOfThePlansOrderIsRefused) {
  TempDir lead, follower;
  fuzzing::WriteFile(lead.Folder() + "202001011200.txt", "first");
  fuzzing::WriteFile(lead.Folder() + "202001011300.txt", "second");
  fuzzing::WriteFile(lead.Folder() + "202001011399.txt", "bad name");
  MessageNameList names[2];
  CollectMessageFiles(lead.Folder(), names[0]);
  const std::vector<MergeStep> plan = PlanMerge(names[0], names[1]);
  ASSERT_EQ(plan.size(), 3u);
  ReadAhead readAhead(lead.Folder(), follower.Folder(), names[0], names[1], plan, {.readers = 2});
  EXPECT_THROW(readAhead.Take(1, lead.Folder()), std::logic_error);
  EXPECT_THROW(readAhead.PassBadName(0), std::logic_error);
  EXPECT_EQ(readAhead.Take(0, lead.Folder()), "first");
  EXPECT_THROW(readAhead.Take(0, lead.Folder()), std::logic_error);
  EXPECT_EQ(readAhead.Take(1, lead.Folder()), "second");
  EXPECT_THROW(readAhead.Take(2, lead.Folder()), std::logic_error);
  readAhead.PassBadName(2);
}

TEST(ReadAhead, OneAtATimeStartsNoThread) {
  FaultyArchive archive({});
  const Participant lead("L", archive.dirs[0].Folder()), follower("F", archive.dirs[1].Folder());
  const int before = ThreadCount();
  int during = 0;
  CallLog log;
  WatchedSink sink(log);
  sink.onLine = [&](std::size_t) { during = std::max(during, ThreadCount()); };
  testing::RecordingProgress progress(log);
  BuildTranscript(lead, follower, sink, progress, nullptr, nullptr, kOneAtATime);
  // At most: `before` may still count a thread an earlier test joined.
  EXPECT_LE(during, before);
}

// A plan over one folder of `count` messages, a minute apart, with the texts `text(i)` gives.
struct OneSidedArchive {
  TempDir lead, follower;
  MessageNameList names[2];
  std::vector<MergeStep> plan;
  OneSidedArchive(int count, const std::function<void(const std::string& path, int i)>& make) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "2020%02d%02d%02d%02d.txt", 1 + i / (28 * 1440),
                    1 + i / 1440 % 28, i / 60 % 24, i % 60);
      make(lead.Folder() + name, i);
    }
    CollectMessageFiles(lead.Folder(), names[0]);
    plan = PlanMerge(names[0], names[1]);
  }
  ReadAhead Start(const ReadAheadOptions& options) const {
    return ReadAhead(lead.Folder(), follower.Folder(), names[0], names[1], plan, options);
  }
};

// Waits (at most a few seconds) until the readers have stopped taking more: the ring is full or
// the bytes are.
void LetReadersFill(const ReadAhead& readAhead, const ReadAheadOptions& options) {
  ReadAhead::Held last{};
  for (int calm = 0, tries = 0; calm < 20 && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ReadAhead::Held now = ReadAheadInspection::HeldNow(readAhead);
    calm = now.files == last.files && now.bytes == last.bytes ? calm + 1 : 0;
    last = now;
    if (now.files == options.maxFiles) break;
  }
}

// The bound holds as written, whatever the readers have claimed: in files, and in bytes but for
// the one file the builder is waiting for.
TEST(ReadAhead, HoldsNoMoreThanItsBound) {
  constexpr std::size_t kSmall = 3000, kLarge = 300 * 1024;
  const struct Case {
    const char* label;
    std::size_t largeEvery;  // 0: none
    ReadAheadOptions options;
  } cases[] = {
      {"small texts, many readers", 0, {.readers = 32, .maxFiles = 64, .maxBytes = 64 * 1024}},
      {"small texts, bytes before files",
       0,
       {.readers = 32, .maxFiles = 1024, .maxBytes = 32 * 1024}},
      {"larger files than the bound among them",
       97,
       {.readers = 32, .maxFiles = 256, .maxBytes = 64 * 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const OneSidedArchive archive(1200, [&](const std::string& path, int i) {
      const bool large = c.largeEvery != 0 && i % c.largeEvery == 1;
      fuzzing::WriteFile(path,
                         std::string(large ? kLarge : kSmall, static_cast<char>('a' + i % 26)));
    });
    ReadAhead readAhead = archive.Start(c.options);
    LetReadersFill(readAhead, c.options);
    for (std::size_t sequence = 0; sequence < archive.plan.size(); ++sequence)
      ASSERT_EQ(readAhead.Take(sequence, archive.lead.Folder()).front(),
                static_cast<char>('a' + sequence % 26));
    const ReadAhead::Held most = readAhead.MostHeld();
    EXPECT_GT(most.files, 4u) << "nothing was read ahead";
    EXPECT_LE(most.files, c.options.maxFiles);
    EXPECT_LE(most.bytes, c.options.maxBytes + (c.largeEvery != 0 ? kLarge : kSmall));
    EXPECT_GT(most.bytes, c.options.maxBytes / 2) << "the bytes never filled";
  }
}

// In a run that skips failures each failed read holds the readers until the builder asks past
// it, also one read while an earlier failure held them: they stop well short of the ring's end.
TEST(ReadAhead, EachFailureHoldsTheReadersInARunThatSkips) {
  constexpr int kFirst = 10, kSecond = 14;  // both in flight at once
  const OneSidedArchive archive(600, [](const std::string& path, int i) {
    if (i == kFirst || i == kSecond)
      ASSERT_EQ(symlink("missing", path.c_str()), 0);
    else
      fuzzing::WriteFile(path, "text");
  });
  // One reader: a hold begins when a failed read is seen, and with several readers one that is
  // slow to read the failing file lets the others claim on to the ring's end first. One reader
  // reads both failing files in one claim, the second while the first holds it.
  const ReadAheadOptions options{.readers = 1, .maxFiles = 256};
  ReadAhead readAhead = archive.Start(options);
  std::size_t next = 0;
  const auto takeUpTo = [&](std::size_t end) {
    for (; next < end; ++next) {
      try {
        EXPECT_EQ(readAhead.Take(next, archive.lead.Folder()), "text");
        EXPECT_NE(next, std::size_t{kFirst});
        EXPECT_NE(next, std::size_t{kSecond});
      } catch (const EFOpenError&) {
        EXPECT_TRUE(next == kFirst || next == kSecond) << next;
      }
    }
  };
  // The readers' reach: the last step claimed, once they have stopped.
  const auto reach = [&] {
    LetReadersFill(readAhead, options);
    return next + ReadAheadInspection::HeldNow(readAhead).files;
  };
  takeUpTo(kFirst + 1);  // the first failure handed over, not yet gone past
  EXPECT_LT(reach(), std::size_t{kFirst} + options.maxFiles / 2);
  takeUpTo(kFirst + 2);  // gone past it: the second holds them
  EXPECT_LT(reach(), std::size_t{kSecond} + options.maxFiles / 2);
  takeUpTo(kSecond + 2);  // gone past both: they read on, far beyond
  EXPECT_GT(reach(), std::size_t{kSecond} + options.maxFiles / 2);
  takeUpTo(archive.plan.size());
}

// Every way a read can fail gives back what was counted for it, so that the read-ahead never
// shrinks to one file at a time by a leak.
TEST(ReadAhead, FailedReadsGiveBackTheirBytes) {
  const struct Case {
    const char* label;
    std::function<void(const std::string& path)> spoil;
  } cases[] = {
      {"missing", [](const std::string& path) { ASSERT_EQ(symlink("missing", path.c_str()), 0); }},
      {"too large",
       [](const std::string& path) {
         fuzzing::WriteFile(path, "x");
         ASSERT_EQ(truncate(path.c_str(), kMaxMessageFileSize + 1), 0);
       }},
      // A kernel file states a page as its size and reads shorter: admitted, then failed.
      {"shorter than its size",
       [](const std::string& path) {
         ASSERT_EQ(symlink("/sys/kernel/profiling", path.c_str()), 0);
       }},
  };
  const ReadAheadOptions options{.readers = 8, .maxFiles = 32, .maxBytes = 64 * 1024};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const OneSidedArchive archive(300, [&](const std::string& path, int i) {
      if (i % 3 == 0)
        c.spoil(path);
      else
        fuzzing::WriteFile(path, std::string(2000, 'm'));
    });
    ReadAhead readAhead = archive.Start(options);
    int failures = 0;
    for (std::size_t sequence = 0; sequence < archive.plan.size(); ++sequence) {
      try {
        EXPECT_EQ(readAhead.Take(sequence, archive.lead.Folder()).size(), 2000u);
      } catch (const Exception&) {
        ++failures;
      }
    }
    EXPECT_EQ(failures, 100);
    const ReadAhead::Held after = ReadAheadInspection::HeldNow(readAhead);
    EXPECT_EQ(after.files, 0u);
    EXPECT_EQ(after.bytes, 0u);
  }
}

// Whichever allocation of its start fails, the read-ahead either gives the failure back with
// no thread left running or works with the readers it has.
TEST(ReadAhead, AllocationFailingWhileStartingLeavesNoThreadBehind) {
  const OneSidedArchive archive(40, [](const std::string& path, int i) {
    fuzzing::WriteFile(path, "text " + std::to_string(i));
  });
  const int before = ThreadCount();
  bool reachedTheEnd = false;
  for (long failAt = 0; failAt < 200 && !reachedTheEnd; ++failAt) {
    SCOPED_TRACE(failAt);
    testing::FailAllocationsAfter(failAt);
    try {
      ReadAhead readAhead = archive.Start({.readers = 4});
      reachedTheEnd = testing::FailAllocationsAfter(-1);
      for (std::size_t sequence = 0; sequence < archive.plan.size(); ++sequence)
        ASSERT_EQ(readAhead.Take(sequence, archive.lead.Folder()),
                  "text " + std::to_string(sequence));
    } catch (const std::bad_alloc&) {
    }
    EXPECT_LE(ThreadsLeft(before), before);
  }
  EXPECT_TRUE(reachedTheEnd) << "the start took more allocations than the test tries";
}

// A reader keeps no copy of a descriptor the process had open when it started: the write end
// of a pipe closed during the run leaves the pipe without writers while the readers still run.
TEST(ReadAhead, ReadersHoldNoDescriptorOfTheProcess) {
  FaultyArchive archive({});
  const Participant lead("L", archive.dirs[0].Folder()), follower("F", archive.dirs[1].Folder());
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const int before = ThreadCount();
  bool readersRan = false;
  short seen = 0;
  CallLog log;
  WatchedSink sink(log);
  sink.onLine = [&](std::size_t count) {
    if (count != 10) return;
    readersRan = ThreadCount() > before;
    close(ends[1]);
    pollfd readEnd{ends[0], POLLIN, 0};
    if (poll(&readEnd, 1, 2000) == 1) seen = readEnd.revents;
  };
  testing::RecordingProgress progress(log);
  BuildTranscript(lead, follower, sink, progress, nullptr, nullptr, {.readers = 8, .maxFiles = 16});
  close(ends[0]);
  EXPECT_TRUE(readersRan);
  EXPECT_TRUE(seen & POLLHUP) << "a writer is left: " << seen;
}

// Peak resident growth of a run in a child process, in bytes; the transcript is not kept, so
// what shows is what the run holds besides it.
struct CountingSink : TranscriptSink {
  void ClearLines() override { count = 0; }
  int LineCount() const override { return count; }
  void AddLine(const std::string&) override { ++count; }
  int count = 0;
};

long long ResidentKib(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, field, std::strlen(field)) == 0)
      kib = std::atoll(line + std::strlen(field));
  std::fclose(status);
  return kib;
}

std::optional<long long> PeakGrowthOfRun(const Participant& lead, const Participant& follower,
                                         const ReadAheadOptions& options) {
  const auto outcome = testing::RunWithWatchdog(
      [&] {
        // The child's peak starts where it is now.
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear == nullptr || std::fputs("5", clear) < 0 || std::fclose(clear) != 0)
          throw std::runtime_error("cannot reset the peak resident set");
        const long long start = ResidentKib("VmRSS:");
        CountingSink sink;
        CallLog log;
        testing::RecordingProgress progress(log);
        BuildTranscript(lead, follower, sink, progress, nullptr, nullptr, options);
        return std::to_string(ResidentKib("VmHWM:") - start);
      },
      {}, 60);
  if (!outcome || outcome->kind != "ok") {
    ADD_FAILURE() << (outcome ? outcome->kind + ": " + outcome->text : "the run did not end");
    return std::nullopt;
  }
  return std::stoll(outcome->text) * 1024;
}

// Files larger than the bound are read one at a time, each when the builder needs it: the run
// holds no more than reading them in turn does, and the bound.
TEST(ReadAhead, LargeFilesPastTheBoundComeOneAtATime) {
  constexpr long long kFile = 128LL << 20;
  TempDir lead, follower;
  for (const char* name : {"202001011200.txt", "202001011201.txt", "202001011202.txt"}) {
    const std::string path = lead.Folder() + name;
    fuzzing::WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), kFile), 0);  // sparse: nothing on the disk
  }
  const std::string last = follower.Folder() + "202001011203.txt";
  fuzzing::WriteFile(last, "");
  ASSERT_EQ(truncate(last.c_str(), kFile), 0);
  const Participant leadSource("L", lead.Folder()), followerSource("F", follower.Folder());
  const auto inTurn = PeakGrowthOfRun(leadSource, followerSource, kOneAtATime);
  const ReadAheadOptions options{.readers = 8};
  const auto ahead = PeakGrowthOfRun(leadSource, followerSource, options);
  ASSERT_TRUE(inTurn && ahead);
  EXPECT_GE(*inTurn, kFile) << "the files were not read";
  // Beside the bound, room for the readers' stacks and allocator arenas.
  EXPECT_LE(*ahead, *inTurn + static_cast<long long>(options.maxBytes) + (32LL << 20))
      << "one at a time " << (*inTurn >> 20) << " MiB, read ahead " << (*ahead >> 20) << " MiB";
}

}  // namespace
}  // namespace pairloom
