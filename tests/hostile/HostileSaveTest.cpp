// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile saves: a full disk, a folder that can't be written, a target that is a directory, a
// link, a FIFO or a loop, and a target that another process replaces while the save runs. Each
// ends with the whole new file or with the failure, and never leaves a temporary file or a
// damaged existing file behind.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <thread>

#include "tests/support/Support.h"
#include "transcript/TranscriptFile.h"

namespace {

using pairloom::testing::PrintTo;

// Runs at the moment a save flushes its data, after its bytes are written and before the
// rename: the one point where another process can interfere with a save in progress.
std::function<int(int fd)> g_onFsync;

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  if (g_onFsync) return std::exchange(g_onFsync, nullptr)(fd);
  return __real_fsync(fd);
}

namespace pairloom::hostile {
namespace {

const std::string kOld = "old transcript\r\n";
const std::string kNew = "04.03.2008\r\n23:50, \xc2\xe5\xe4\xf3\xf9\xe8\xe9:\tStill awake?\r\n";

Outcome Save(const std::string& path, const std::string& content,
             StreamStallLimit stallLimit = std::nullopt) {
  return Capture([&] {
    WriteTranscriptFile(path, content, stallLimit);
    return std::string();
  });
}

class HostileSave : public ::testing::Test {
 protected:
  void TearDown() override { g_onFsync = nullptr; }
  TempDir dir;
};

TEST_F(HostileSave, FullDiskKeepsTheOldFile) {
  const std::string target = dir.File("out.txt");
  WriteFile(target, kOld);
  // The file-size limit stands in for a full disk: writes past it fail with EFBIG.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Outcome outcome = Save(target, std::string(100000, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(outcome, WriteFailure());
  EXPECT_EQ(ReadFile(target), kOld);
  EXPECT_EQ(Entries(dir.Folder()), std::set<std::string>{"out.txt"});
}

TEST_F(HostileSave, DeviceThatIsAlwaysFullFailsAndTheLinkToItStays) {
  const std::string target = dir.File("out.txt");
  ASSERT_EQ(symlink("/dev/full", target.c_str()), 0);
  EXPECT_EQ(Save(target, kNew), WriteFailure());
  EXPECT_EQ(std::filesystem::read_symlink(target), "/dev/full");
  EXPECT_EQ(Entries(dir.Folder()), std::set<std::string>{"out.txt"});
}

TEST_F(HostileSave, FailingFlushKeepsTheOldFile) {
  const std::string target = dir.File("out.txt");
  WriteFile(target, kOld);
  g_onFsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(Save(target, kNew), WriteFailure());
  EXPECT_EQ(ReadFile(target), kOld);
  EXPECT_EQ(Entries(dir.Folder()), std::set<std::string>{"out.txt"});
}

// As root the permission bits don't apply, so the save runs as an ordinary user who owns the
// folder and made it read-only.
TEST_F(HostileSave, ReadOnlyFolderKeepsTheOldFile) {
  const std::string folder = dir.File("readonly");
  const std::string target = folder + "/out.txt";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(target, kOld);
  // A file that can be written is saved in place whatever its folder allows; this one can't.
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const auto outcome = RunAsUnprivilegedUser(dir, [&] {
    WriteTranscriptFile(target, kNew);
    return std::string();
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, CreateFailure(target, EACCES));
  EXPECT_EQ(ReadFile(target), kOld);
  EXPECT_EQ(Entries(folder), std::set<std::string>{"out.txt"});
}

TEST_F(HostileSave, DirectoryAsTargetStaysAsItWas) {
  const std::string target = dir.File("out.txt");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  WriteFile(target + "/inside", kOld);
  EXPECT_EQ(Save(target, kNew), CreateFailure(target, EISDIR));
  EXPECT_EQ(ReadFile(target + "/inside"), kOld);
  EXPECT_EQ(Entries(dir.Folder()), std::set<std::string>{"out.txt"});
  EXPECT_EQ(Entries(target), std::set<std::string>{"inside"});
}

TEST_F(HostileSave, LinkStaysAndItsTargetIsReplaced) {
  ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
  WriteFile(dir.File("real/transcript.txt"), kOld + kOld + kOld);
  const std::string link = dir.File("out.txt");
  ASSERT_EQ(symlink("real/transcript.txt", link.c_str()), 0);
  EXPECT_EQ(Save(link, kNew), Ok());
  EXPECT_EQ(std::filesystem::read_symlink(link), "real/transcript.txt");
  EXPECT_EQ(ReadFile(dir.File("real/transcript.txt")), kNew);
  EXPECT_EQ(Entries(dir.Folder()), (std::set<std::string>{"out.txt", "real"}));
  EXPECT_EQ(Entries(dir.File("real")), std::set<std::string>{"transcript.txt"});
}

TEST_F(HostileSave, DanglingLinkStaysAndItsTargetIsCreated) {
  const std::string link = dir.File("out.txt");
  ASSERT_EQ(symlink("later.txt", link.c_str()), 0);
  EXPECT_EQ(Save(link, kNew), Ok());
  EXPECT_EQ(std::filesystem::read_symlink(link), "later.txt");
  EXPECT_EQ(ReadFile(dir.File("later.txt")), kNew);
  EXPECT_EQ(Entries(dir.Folder()), (std::set<std::string>{"later.txt", "out.txt"}));
}

TEST_F(HostileSave, LinkLoopFailsAndNoLinkIsReplaced) {
  const std::string link = dir.File("out.txt");
  ASSERT_EQ(symlink("other.txt", link.c_str()), 0);
  ASSERT_EQ(symlink("out.txt", dir.File("other.txt").c_str()), 0);
  EXPECT_EQ(Save(link, kNew), CreateFailure(link, ELOOP));
  EXPECT_EQ(std::filesystem::read_symlink(link), "other.txt");
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("other.txt")), "out.txt");
  EXPECT_EQ(Entries(dir.Folder()), (std::set<std::string>{"other.txt", "out.txt"}));
}

TEST_F(HostileSave, FifoWithoutReaderFailsInsteadOfWaiting) {
  const std::string target = dir.File("out.txt");
  ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  const auto outcome = RunWithWatchdog([&] {
    WriteTranscriptFile(target, kNew);
    return std::string();
  });
  ASSERT_TRUE(outcome.has_value()) << "the save blocked";
  EXPECT_EQ(*outcome, CreateFailure(target, ENXIO));
  struct stat info;
  ASSERT_EQ(lstat(target.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A FIFO whose reader stops reading, or goes: more than the pipe holds, with a limit on how
// long the reader may take nothing, as the window sets one. SIGPIPE ignored, as both programs
// do. The failure names the file, which is what tells the user which reader it was.
TEST_F(HostileSave, FifoWhoseReaderStallsOrLeavesFailsNamingIt) {
  const std::string target = dir.File("out.fifo");
  ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  const std::string content(1 << 20, 'x');
  for (const bool readerLeaves : {false, true}) {
    SCOPED_TRACE(readerLeaves ? "the reader leaves" : "the reader stalls");
    const auto outcome = RunWithWatchdog(
        [&] {
          const int reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
          if (reader < 0) throw std::runtime_error("no reader");
          std::thread leaving;
          if (readerLeaves)
            leaving = std::thread([reader] {
              char some[4096];
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              (void)!read(reader, some, sizeof some);
              close(reader);
            });
          const auto started = std::chrono::steady_clock::now();
          const Outcome saved = Save(target, content, std::chrono::seconds(1));
          const auto took = std::chrono::steady_clock::now() - started;
          if (leaving.joinable()) leaving.join();
          // Within the limit and a margin, not at once: the stall is what ends it.
          if (!readerLeaves &&
              (took < std::chrono::milliseconds(900) || took > std::chrono::seconds(5)))
            return std::string("ended after the wrong time");
          return saved.kind + ": " + saved.text;
        },
        [] { signal(SIGPIPE, SIG_IGN); });
    ASSERT_TRUE(outcome.has_value()) << "the save blocked";
    const std::string reason =
        readerLeaves ? "Broken pipe" : "Nothing was read from it for 1 second";
    EXPECT_EQ(*outcome, Ok("EWriteError: " + EWriteError(target, reason).Message()));
  }
  struct stat info;
  ASSERT_EQ(lstat(target.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(HostileSave, FileLockedByAnotherSaveIsLeftAlone) {
  const std::string target = dir.File("out.txt");
  WriteFile(target, kOld);
  const int other = open(target.c_str(), O_RDONLY);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(
      Save(target, kNew),
      (Outcome{"EFCreateError",
               EFCreateError(target, "The file is being saved by another program").Message()}));
  close(other);
  EXPECT_EQ(ReadFile(target), kOld);
  EXPECT_EQ(Entries(dir.Folder()), std::set<std::string>{"out.txt"});
}

// A save replaces the file by a new one; what the user set on the old one must carry over.
TEST_F(HostileSave, ReplacedFileKeepsItsModeAndOwner) {
  const std::string target = dir.File("out.txt");
  WriteFile(target, kOld);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const bool giveAway = IsRoot() && chown(target.c_str(), kNobody, kNobody) == 0;
  EXPECT_EQ(Save(target, kNew), Ok());
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (giveAway) {
    EXPECT_EQ(info.st_uid, kNobody);
  }
  EXPECT_EQ(ReadFile(target), kNew);
}

TEST_F(HostileSave, NameAtTheLengthLimitIsSaved) {
  const std::string name = std::string(251, 'n') + ".txt";
  EXPECT_EQ(Save(dir.File(name), kNew), Ok());
  EXPECT_EQ(ReadFile(dir.File(name)), kNew);
  EXPECT_EQ(Entries(dir.Folder()), std::set<std::string>{name});
}

struct ReplacementCase {
  const char* label;
  std::function<void(const std::string& target)> replace;  // what the other process does
  std::function<Outcome(const std::string& target)> expected;
  std::string content;      // of the target afterwards; for a directory, of the file inside
  bool hardLinked = false;  // a second name "other.txt", so that the save writes in place
};

void PrintTo(const ReplacementCase& c, std::ostream* out) { *out << c.label; }

class TargetReplacedMidSave : public ::testing::TestWithParam<ReplacementCase> {
 protected:
  void TearDown() override { g_onFsync = nullptr; }
};

TEST_P(TargetReplacedMidSave, EndsWithOneWholeFileAndNoTemporary) {
  const ReplacementCase& c = GetParam();
  TempDir dir;
  const std::string target = dir.File("out.txt");
  WriteFile(target, kOld);
  if (c.hardLinked) {
    ASSERT_EQ(link(target.c_str(), dir.File("other.txt").c_str()), 0);
  }
  g_onFsync = [&](int fd) {
    c.replace(target);
    return __real_fsync(fd);
  };
  EXPECT_EQ(Save(target, kNew), c.expected(target));
  struct stat info;
  ASSERT_EQ(lstat(target.c_str(), &info), 0);
  EXPECT_EQ(ReadFile(S_ISDIR(info.st_mode) ? target + "/inside" : target), c.content);
  std::set<std::string> names{"out.txt"};
  if (c.hardLinked && std::filesystem::exists(dir.File("other.txt"))) names.insert("other.txt");
  EXPECT_EQ(Entries(dir.Folder()), names);
}

const ReplacementCase kReplacementCases[] = {
    {"ByAnotherSavedFile",
     [](const std::string& target) {
       WriteFile(target + ".other", "their transcript\r\n");
       rename((target + ".other").c_str(), target.c_str());
     },
     [](const std::string&) { return Ok(); }, kNew},
    {"ByNothing", [](const std::string& target) { unlink(target.c_str()); },
     [](const std::string&) { return Ok(); }, kNew},
    {"ByADirectory",
     [](const std::string& target) {
       unlink(target.c_str());
       mkdir(target.c_str(), 0755);
       WriteFile(target + "/inside", "their file");
     },
     [](const std::string& target) { return CreateFailure(target, EISDIR); }, "their file"},
    // Written in place, the file loses its last name while it is flushed: what was written is
    // out of reach, so the save starts over and the name ends up holding the new content.
    {"InPlaceByNothing",
     [](const std::string& target) {
       unlink(target.c_str());
       unlink((std::filesystem::path(target).parent_path() / "other.txt").c_str());
     },
     [](const std::string&) { return Ok(); }, kNew, true},
    {"InPlaceByAnotherSavedFile",
     [](const std::string& target) {
       WriteFile(target + ".other", "their transcript\r\n");
       rename((target + ".other").c_str(), target.c_str());
     },
     [](const std::string&) { return Ok(); }, kNew, true},
};

INSTANTIATE_TEST_SUITE_P(Races, TargetReplacedMidSave, ::testing::ValuesIn(kReplacementCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pairloom::hostile
