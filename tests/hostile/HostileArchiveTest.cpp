// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile archives on real folders: entries of every kind named like message files, files that
// change or vanish while a run reads them, huge and sparse files, names that are no UTF-8 and
// folders too big to list by hand. Each case ends in a text or in the failure that names the
// file, never in a crash, a hang or an exhausted memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <thread>
#include <vector>

#include "archive/FolderScan.h"
#include "archive/MessageFile.h"
#include "tests/support/Support.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom::hostile {
namespace {

using pairloom::testing::PrintTo;

using pairloom::testing::CollectNames;
using pairloom::testing::NameList;
using pairloom::testing::NamesOf;

constexpr const char* kMessage = "200803051015.txt";

bool MakeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);  // the socket file stays, with nobody listening
  return made;
}

// Device nodes need root and a system that lets it make them; elsewhere the case is skipped.
bool MakeDevice(const std::string& path, unsigned major, unsigned minor) {
  return IsRoot() && mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

struct EntryCase {
  const char* label;
  // Makes the entry at the path inside the folder; false when it can't be made here.
  std::function<bool(const TempDir& dir, const std::string& path)> make;
  bool listed;                                               // by CollectMessageFiles
  std::function<Outcome(const std::string& path)> expected;  // of ReadMessageText
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.label; }

class HostileEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(HostileEntry, IsListedOrNotAndReadsWithoutBlocking) {
  const EntryCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kMessage);
  if (!c.make(dir, path)) GTEST_SKIP() << "cannot make this kind of entry here";

  EXPECT_EQ(CollectNames(dir.Folder()), c.listed ? NameList{kMessage} : NameList{});

  const auto outcome = RunWithWatchdog([&] { return ReadMessageText(path); });
  ASSERT_TRUE(outcome.has_value()) << "the read blocked";
  EXPECT_EQ(*outcome, c.expected(path));
}

const EntryCase kEntryCases[] = {
    {"RegularFile",
     [](const TempDir&, const std::string& path) {
       WriteFile(path, "See you\r\nat ten");
       return true;
     },
     true, [](const std::string&) { return Ok("See you  at ten"); }},
    {"DanglingLink",
     [](const TempDir&, const std::string& path) { return symlink("gone.txt", path.c_str()) == 0; },
     true, [](const std::string& path) { return OpenFailure(path, ENOENT); }},
    {"LinkToDirectory",
     [](const TempDir& dir, const std::string& path) {
       return mkdir(dir.File("sub").c_str(), 0755) == 0 && symlink("sub", path.c_str()) == 0;
     },
     false, [](const std::string& path) { return OpenFailure(path, EISDIR); }},
    {"Directory",
     [](const TempDir&, const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }, false,
     [](const std::string& path) { return OpenFailure(path, EISDIR); }},
    {"LinkToItself",
     [](const TempDir&, const std::string& path) { return symlink(kMessage, path.c_str()) == 0; },
     true, [](const std::string& path) { return OpenFailure(path, ELOOP); }},
    {"LinkLoopOfTwo",
     [](const TempDir& dir, const std::string& path) {
       return symlink(kMessage, dir.File("other").c_str()) == 0 &&
              symlink("other", path.c_str()) == 0;
     },
     true, [](const std::string& path) { return OpenFailure(path, ELOOP); }},
    {"FifoWithoutWriter",
     [](const TempDir&, const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }, true,
     [](const std::string&) { return Ok(""); }},
    {"SocketWithoutListener",
     [](const TempDir&, const std::string& path) { return MakeSocket(path); }, true,
     [](const std::string& path) { return OpenFailure(path, ENXIO); }},
    {"LinkToEndlessDevice",
     [](const TempDir&, const std::string& path) {
       return symlink("/dev/zero", path.c_str()) == 0;
     },
     true, [](const std::string&) { return Ok(""); }},
    {"NullDeviceNode",
     [](const TempDir&, const std::string& path) { return MakeDevice(path, 1, 3); }, true,
     [](const std::string&) { return Ok(""); }},
    {"EndlessDeviceNode",
     [](const TempDir&, const std::string& path) { return MakeDevice(path, 1, 5); }, true,
     [](const std::string&) { return Ok(""); }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, HostileEntry, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Who scans: permissions don't bind root, so the permission cases scan as an ordinary user who
// owns the folders.
enum class Scanner { kThisProcess, kUnprivilegedUser };

struct FolderCase {
  const char* label;
  // Makes the participant's folder at the path (a real folder holding one message is at
  // "real"); false when it can't be made here.
  std::function<bool(const TempDir& dir, const std::string& path)> make;
  bool usable;  // HasTextFiles, and the message listed
  Scanner scanner = Scanner::kThisProcess;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.label; }

class HostileFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(HostileFolder, IsUsableOrEmptyWithoutBlocking) {
  const FolderCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
  WriteFile(dir.File("real/") + kMessage, "Hi");
  const std::string path = dir.File("folder");
  if (!c.make(dir, path)) GTEST_SKIP() << "cannot make this kind of folder here";
  for (const std::string& folder : {path, path + "/"}) {
    const auto scan = [&] {
      const NameList list = CollectNames(folder);
      std::string result = HasTextFiles(folder) ? "has text files:" : "none:";
      for (const auto& name : list) result += " " + name;
      return result;
    };
    const auto outcome = c.scanner == Scanner::kUnprivilegedUser ? RunAsUnprivilegedUser(dir, scan)
                                                                 : RunWithWatchdog(scan);
    ASSERT_TRUE(outcome.has_value()) << "the scan blocked";
    EXPECT_EQ(*outcome, Ok(c.usable ? std::string("has text files: ") + kMessage : "none:"))
        << folder;
  }
}

const FolderCase kFolderCases[] = {
    {"Missing", [](const TempDir&, const std::string&) { return true; }, false},
    {"File",
     [](const TempDir&, const std::string& path) {
       WriteFile(path, "");
       return true;
     },
     false},
    {"Fifo",
     [](const TempDir&, const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; },
     false},
    {"DanglingLink",
     [](const TempDir&, const std::string& path) { return symlink("gone", path.c_str()) == 0; },
     false},
    {"LinkLoop",
     [](const TempDir&, const std::string& path) { return symlink("folder", path.c_str()) == 0; },
     false},
    {"LinkToAFolder",
     [](const TempDir&, const std::string& path) { return symlink("real", path.c_str()) == 0; },
     true},
    {"Unreadable",
     [](const TempDir& dir, const std::string& path) {
       return rename(dir.File("real").c_str(), path.c_str()) == 0 && chmod(path.c_str(), 0) == 0;
     },
     false, Scanner::kUnprivilegedUser},
};

INSTANTIATE_TEST_SUITE_P(Kinds, HostileFolder, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Sparse, so that gigabytes cost no disk space; the read must refuse before it allocates.
TEST(HugeMessageFile, IsRefusedByNameBeforeAnythingIsAllocated) {
  TempDir dir;
  struct Row {
    const char* label;
    long long size;
  };
  for (const Row& row :
       {Row{"one byte over the limit", kMaxMessageFileSize + 1}, Row{"several GiB", 6LL << 30}}) {
    SCOPED_TRACE(row.label);
    const std::string path = dir.File(kMessage);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ftruncate(fd, row.size) == 0;
    close(fd);
    if (!sized) GTEST_SKIP() << "this file system holds no file that large";
    EXPECT_EQ(Capture([&] { return ReadMessageText(path); }), OpenFailure(path, EFBIG));
  }
}

TEST(HugeMessageFile, AtTheLimitIsReadWhole) {
  TempDir dir;
  const std::string path = dir.File(kMessage);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "\n", 1, kMaxMessageFileSize - 1), 1);
  close(fd);
  const std::string text = ReadMessageText(path);
  ASSERT_EQ(text.size(), static_cast<std::size_t>(kMaxMessageFileSize));
  EXPECT_EQ(text.back(), ' ');
  EXPECT_EQ(text.find_first_not_of('\0'), text.size() - 1);
}

// Linux has no share modes to keep writers out while a message is read, so a read may see a
// change half done. What must hold: a text of at most the largest size holding only bytes the
// file held ('a', or the zeros a truncation leaves for a moment), or a read failure when the
// file came up short; nothing else, and never a read past the text.
TEST(ChangingMessageFile, GrowingOrShrinkingGivesItsBytesOrAReadFailure) {
  TempDir dir;
  const std::string path = dir.File(kMessage);
  constexpr std::size_t kLargest = 64 * 1024;
  const std::string full(kLargest, 'a');
  WriteFile(path, full);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    for (std::size_t round = 0; !stop; ++round) {
      if (ftruncate(fd, static_cast<off_t>((round * 7919) % kLargest)) != 0) break;
      if (pwrite(fd, full.data(), kLargest, 0) != static_cast<ssize_t>(kLargest)) break;
    }
    close(fd);
  });
  struct StopWriter {
    std::atomic<bool>& stop;
    std::thread& writer;
    ~StopWriter() {
      stop = true;
      writer.join();
    }
  } stopWriter{stop, writer};

  for (int i = 0; i < 3000; ++i) {
    const Outcome outcome = Capture([&] { return ReadMessageText(path); });
    if (outcome.kind == "ok") {
      ASSERT_LE(outcome.text.size(), kLargest);
      ASSERT_EQ(outcome.text.find_first_not_of(std::string("a\0", 2)), std::string::npos);
    } else {
      ASSERT_EQ(outcome, ReadFailure());
    }
  }
}

TEST(CrowdedFolder, HundredThousandOtherEntriesLeaveOnlyTheMessage) {
  TempDir dir;
  for (int i = 0; i < 100000; ++i) {
    // Every shape that must be left out: other .txt names, almost-names, other extensions.
    static constexpr const char* kShapes[] = {"note%06d.txt", "2008030%06d.txt", "%012d.doc",
                                              "%011d.txt", "%012d.txt.bak"};
    char name[64];
    std::snprintf(name, sizeof name, kShapes[i % 5], i);
    const int fd = open(dir.File(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  WriteFile(dir.File(kMessage), "the one");
  EXPECT_TRUE(HasTextFiles(dir.Folder()));
  EXPECT_EQ(CollectNames(dir.Folder()), NameList{kMessage});
}

// The window and the builder see an unreadable folder as empty; only the result of the scan
// tells it apart from one that is. As root the bits don't bind, so the scan runs as nobody.
TEST(UnreadableFolder, ListsAsEmptyButTellsWhy) {
  TempDir root;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(root.Folder().c_str(), 0755), 0);
  const std::string folder = root.File("lead") + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(folder + kMessage, "hidden");
  ASSERT_EQ(chmod(folder.c_str(), 0311), 0);
  const auto outcome = RunWithWatchdog(
      [&] {
        MessageNameList list;
        list.Append(kMessage);  // stale, must go
        const int error = CollectMessageFiles(folder, list);
        int visits = 0;
        const int enumerated = ForEachTextEntry(folder, [&visits](const TextEntry&) {
          ++visits;
          return Visit::kGoOn;
        });
        return std::to_string(error == EACCES) + std::to_string(list.size()) +
               std::to_string(enumerated == EACCES) + std::to_string(visits) +
               std::to_string(HasTextFiles(folder));
      },
      [&] {
        if (IsRoot() && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
          throw std::runtime_error("cannot drop root");
      });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, Ok("10100"));
  chmod(folder.c_str(), 0755);
  // Readable, the same folder says 0 and lists its message.
  MessageNameList list;
  EXPECT_EQ(CollectMessageFiles(folder, list), 0);
  EXPECT_EQ(NamesOf(list), NameList{kMessage});
}

TEST(NonUtf8Names, PassThroughAsBytes) {
  TempDir root;
  // "Архив" and "Ведущий" in Windows-1251, as an archive copied from the old system spells them.
  const std::string folder = root.File("\xc0\xf0\xf5\xe8\xe2") + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(folder + "\xff\xfe\x80.txt", "not a message");
  WriteFile(folder + "20080305101\xff.txt", "almost a message");
  WriteFile(folder + kMessage, "\xcf\xf0\xe8\xe2\xe5\xf2");  // "Привет"
  EXPECT_EQ(CollectNames(folder), NameList{kMessage});
  EXPECT_EQ(ReadMessageText(folder + kMessage), "\xcf\xf0\xe8\xe2\xe5\xf2");
  const std::string missing = folder +
                              "\xff"
                              "200803051015.txt";
  EXPECT_EQ(Capture([&] { return ReadMessageText(missing); }), OpenFailure(missing, ENOENT));
}

// Acts once, when the run clears the sink: after both scans, before any message is read (the
// files are read ahead from then on, so the first line would come too late).
struct InterferingSink : TranscriptSink {
  std::function<void()> interfere;
  std::vector<std::string> lines;
  void ClearLines() override {
    if (interfere) std::exchange(interfere, nullptr)();
    lines.clear();
  }
  int LineCount() const override { return static_cast<int>(lines.size()); }
  void AddLine(const std::string& line) override { lines.push_back(line); }
};

struct RaceCase {
  const char* label;
  std::function<void(const std::string& folder)> interfere;
  // How the run ends, given the lead's folder, and the lines it leaves behind.
  std::function<Outcome(const std::string& folder)> expected;
  std::vector<std::string> lines;
};

// The whole visible result of a run as one text: how it ended, the lines, the progress and
// the busy calls.
std::string Describe(const Outcome& end, const std::vector<std::string>& lines, int progress,
                     int max, bool visible, const std::vector<bool>& busy) {
  std::string text = end.kind + ": " + end.text + "\n";
  for (const auto& line : lines) text += line + "\n";
  text += "progress " + std::to_string(progress) + "/" + std::to_string(max) +
          (visible ? " shown" : " hidden");
  for (bool value : busy) text += value ? ", busy on" : ", busy off";
  return text;
}

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.label; }

class ArchiveChangesDuringRun : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ArchiveChangesDuringRun, EndsWithTheFailureNamingTheFile) {
  const RaceCase& c = GetParam();
  TempDir root;
  const std::string lead = root.File("Master") + "/";
  const std::string follower = root.File("Slave") + "/";
  ASSERT_EQ(mkdir(lead.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(follower.c_str(), 0755), 0);
  WriteFile(lead + "200803042350.txt", "Still awake?");
  WriteFile(lead + "200803050300.txt", "Good night");

  const auto outcome = RunWithWatchdog([&] {
    const Participant leadSource("Lead", lead), followerSource("Follower", follower);
    InterferingSink sink;
    sink.interfere = [&] { c.interfere(lead); };
    CallLog log;
    RecordingProgress progress(log);
    std::vector<bool> busy;
    const Outcome end = Capture([&] {
      BuildTranscript(leadSource, followerSource, sink, progress,
                      [&](bool value) { busy.push_back(value); });
      return std::string();
    });
    return Describe(end, sink.lines, progress.progress, progress.max, progress.visible, busy);
  });
  ASSERT_TRUE(outcome.has_value()) << "the run blocked";
  int messages = 0;
  for (const auto& line : c.lines) messages += line.find('\t') != std::string::npos;
  EXPECT_EQ(outcome->text, Describe(c.expected(lead), c.lines, messages, 2, false, {true, false}));
}

const RaceCase kRaceCases[] = {
    {"MessageDeleted",
     [](const std::string& folder) { unlink((folder + "200803050300.txt").c_str()); },
     [](const std::string& folder) { return OpenFailure(folder + "200803050300.txt", ENOENT); },
     {"04.03.2008", "23:50, Lead:\tStill awake?"}},
    {"FolderDeleted",
     [](const std::string& folder) { std::filesystem::remove_all(folder); },
     [](const std::string& folder) { return OpenFailure(folder + "200803042350.txt", ENOENT); },
     {"04.03.2008"}},
    {"FolderReplacedByAFile",
     [](const std::string& folder) {
       std::filesystem::remove_all(folder);
       WriteFile(folder.substr(0, folder.size() - 1), "");
     },
     [](const std::string& folder) { return OpenFailure(folder + "200803042350.txt", ENOTDIR); },
     {"04.03.2008"}},
    {"MessageReplacedByADirectory",
     [](const std::string& folder) {
       unlink((folder + "200803050300.txt").c_str());
       mkdir((folder + "200803050300.txt").c_str(), 0755);
     },
     [](const std::string& folder) { return OpenFailure(folder + "200803050300.txt", EISDIR); },
     {"04.03.2008", "23:50, Lead:\tStill awake?"}},
    {"MessageReplacedByAFifo",
     [](const std::string& folder) {
       unlink((folder + "200803050300.txt").c_str());
       mkfifo((folder + "200803050300.txt").c_str(), 0644);
     },
     [](const std::string&) { return Ok(); },
     {"04.03.2008", "23:50, Lead:\tStill awake?", "03:00, Lead:\t"}},
};

INSTANTIATE_TEST_SUITE_P(Races, ArchiveChangesDuringRun, ::testing::ValuesIn(kRaceCases),
                         [](const auto& info) { return std::string(info.param.label); });

// One hostile entry in the middle of 300 messages, met by a run whose files are read ahead:
// the run ends as one that reads every file in turn, neither blocking nor reading past a
// failure. The entry is made when the run clears the sink, after the scans.
struct MiddleCase {
  const char* label;
  std::function<bool(const std::string& path)> make;
  std::function<Outcome(const std::string& path)> expected;
  bool lineKept;  // the entry's message has its line
};

void PrintTo(const MiddleCase& c, std::ostream* out) { *out << c.label; }

class HostileEntryAmongMany : public ::testing::TestWithParam<MiddleCase> {};

TEST_P(HostileEntryAmongMany, EndsAsWhenEveryFileIsReadInTurn) {
  const MiddleCase& c = GetParam();
  TempDir root;
  const std::string lead = root.File("Master") + "/";
  const std::string follower = root.File("Slave") + "/";
  ASSERT_EQ(mkdir(lead.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(follower.c_str(), 0755), 0);
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "2008%02d%02d%02d00.txt", 1 + i / 28 / 24, 1 + i / 24 % 28,
                  i % 24);
    paths.push_back((i % 2 ? lead : follower) + name);
    WriteFile(paths.back(), "message " + std::to_string(i));
  }
  const std::string& middle = paths[150];

  const auto run = [&](const ReadAheadOptions& options) {
    // Each run makes the entry anew over the message as it was.
    unlink(middle.c_str());
    WriteFile(middle, "message 150");
    return RunWithWatchdog([&] {
      const Participant leadSource("Lead", lead), followerSource("Follower", follower);
      InterferingSink sink;
      bool made = true;
      sink.interfere = [&] { made = c.make(middle); };
      CallLog log;
      RecordingProgress progress(log);
      std::vector<bool> busy;
      const Outcome end = Capture([&] {
        BuildTranscript(
            leadSource, followerSource, sink, progress, [&](bool value) { busy.push_back(value); },
            nullptr, options);
        return std::string();
      });
      if (!made) throw std::runtime_error("cannot make this kind of entry here");
      return Describe(end, sink.lines, progress.progress, progress.max, progress.visible, busy);
    });
  };
  const auto inTurn = run({.readers = 0});
  ASSERT_TRUE(inTurn.has_value()) << "the run blocked";
  if (inTurn->kind == "unexpected") GTEST_SKIP() << inTurn->text;
  // The run in turn is as it must be: the entry's own ending, the lines before it kept.
  const Outcome expected = c.expected(middle);
  EXPECT_TRUE(inTurn->text.starts_with(expected.kind + ": " + expected.text + "\n"))
      << inTurn->text;
  const std::size_t lines = std::count(inTurn->text.begin(), inTurn->text.end(), '\t');
  EXPECT_EQ(lines, c.lineKept ? 300u : 150u);
  for (const ReadAheadOptions options :
       {ReadAheadOptions{}, ReadAheadOptions{.readers = 16, .maxFiles = 4}}) {
    const auto ahead = run(options);
    ASSERT_TRUE(ahead.has_value()) << "the run blocked";
    EXPECT_EQ(ahead->text, inTurn->text);
  }
}

const MiddleCase kMiddleCases[] = {
    {"FifoWithoutWriter",
     [](const std::string& path) {
       return unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0644) == 0;
     },
     [](const std::string&) { return Ok(); }, true},
    {"LinkToEndlessDevice",
     [](const std::string& path) {
       return unlink(path.c_str()) == 0 && symlink("/dev/zero", path.c_str()) == 0;
     },
     [](const std::string&) { return Ok(); }, true},
    {"EndlessDeviceNode",
     [](const std::string& path) { return unlink(path.c_str()) == 0 && MakeDevice(path, 1, 5); },
     [](const std::string&) { return Ok(); }, true},
    {"Vanished", [](const std::string& path) { return unlink(path.c_str()) == 0; },
     [](const std::string& path) { return OpenFailure(path, ENOENT); }, false},
};

INSTANTIATE_TEST_SUITE_P(ReadAhead, HostileEntryAmongMany, ::testing::ValuesIn(kMiddleCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pairloom::hostile
