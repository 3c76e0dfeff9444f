// SPDX-License-Identifier: GPL-3.0-or-later
// Saves interrupted at every step and saves whose system calls fail. The file-system calls are
// wrapped at link time (see CMakeLists.txt): a child process dies before the n-th one, for every
// n until the save completes, or a chosen call fails with a chosen error.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cstdarg>
#include <filesystem>
#include <string_view>

#include "tests/support/Support.h"
#include "transcript/TranscriptFile.h"

namespace {

using pairloom::testing::PrintTo;

struct Injection {
  bool armed = false;
  int killBefore = 0;  // the wrapped call, counted from 1, that the process dies before
  int calls = 0;
  int reportFd = -1;                               // receives the name of that call
  std::function<int(std::string_view call)> fail;  // an errno to fail the call with, or 0
  bool noFreeSpace = false;                        // fstatvfs reports a full file system
};
Injection g_injection;

}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);

// 0 to let the call run, else the errno it fails with.
static int Step(const char* call) {
  Injection& g = g_injection;
  if (!g.armed) return 0;
  if (++g.calls == g.killBefore) {
    __real_write(g.reportFd, call, std::strlen(call));
    raise(SIGKILL);
  }
  return g.fail ? g.fail(call) : 0;
}

#define PAIRLOOM_WRAP(result, name, params, args)    \
  result __real_##name params;                       \
  result __wrap_##name params {                      \
    if (const int error = Step(#name); error != 0) { \
      errno = error;                                 \
      return -1;                                     \
    }                                                \
    return __real_##name args;                       \
  }

PAIRLOOM_WRAP(ssize_t, write, (int fd, const void* data, size_t size), (fd, data, size))
PAIRLOOM_WRAP(int, close, (int fd), (fd))
PAIRLOOM_WRAP(int, fsync, (int fd), (fd))
PAIRLOOM_WRAP(int, ftruncate, (int fd, off_t length), (fd, length))
PAIRLOOM_WRAP(int, fallocate, (int fd, int mode, off_t offset, off_t length),
              (fd, mode, offset, length))
PAIRLOOM_WRAP(int, linkat, (int fromDir, const char* from, int toDir, const char* to, int flags),
              (fromDir, from, toDir, to, flags))
PAIRLOOM_WRAP(int, renameat, (int fromDir, const char* from, int toDir, const char* to),
              (fromDir, from, toDir, to))
PAIRLOOM_WRAP(int, renameat2,
              (int fromDir, const char* from, int toDir, const char* to, unsigned flags),
              (fromDir, from, toDir, to, flags))
PAIRLOOM_WRAP(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
PAIRLOOM_WRAP(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group))
PAIRLOOM_WRAP(int, fchmod, (int fd, mode_t mode), (fd, mode))
PAIRLOOM_WRAP(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),
              (fd, name, value, size, flags))
PAIRLOOM_WRAP(int, fremovexattr, (int fd, const char* name), (fd, name))

// The step an open is counted as: an unnamed file, a file created (the named temporary), or
// any other open.
static const char* OpenStep(const char* call, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE)
    return std::strcmp(call, "open") == 0 ? "open(O_TMPFILE)" : "openat(O_TMPFILE)";
  if ((flags & O_CREAT) != 0)
    return std::strcmp(call, "open") == 0 ? "open(O_CREAT)" : "openat(O_CREAT)";
  return call;
}

static mode_t ModeArgument(int flags, va_list arguments) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    return static_cast<mode_t>(va_arg(arguments, int));
  return 0;
}

int __real_open(const char* path, int flags, ...);
int __wrap_open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (const int error = Step(OpenStep("open", flags)); error != 0) {
    errno = error;
    return -1;
  }
  return __real_open(path, flags, mode);
}

int __real_openat(int dir, const char* path, int flags, ...);
int __wrap_openat(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (const int error = Step(OpenStep("openat", flags)); error != 0) {
    errno = error;
    return -1;
  }
  return __real_openat(dir, path, flags, mode);
}

int __real_fstatvfs(int fd, struct statvfs* volume);
int __wrap_fstatvfs(int fd, struct statvfs* volume) {
  if (const int error = Step("fstatvfs"); error != 0) {
    errno = error;
    return -1;
  }
  const int result = __real_fstatvfs(fd, volume);
  if (result == 0 && g_injection.armed && g_injection.noFreeSpace) volume->f_bavail = 0;
  return result;
}
}

namespace pairloom::hostile {
namespace {

const std::string kOld = "an older, longer transcript\r\nwith a second line\r\nand a third\r\n";
const std::string kNew = "04.03.2008\r\n23:50, \xc2\xe5\xe4\xf3\xf9\xe8\xe9:\tStill awake?\r\n";

// How the save was built to go.
struct Setting {
  bool exists;      // the target is there before the save
  bool hardLinked;  // with a second name, so that it is written in place
  bool noUnnamed;   // the system offers no unnamed files: a named temporary is used
};

struct KillCase {
  const char* label;
  Setting setting;
  std::set<std::string> crucial;  // the steps the path takes that a kill must be tried before
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.label; }

struct Fixture {
  TempDir dir;
  std::string target = dir.File("out.txt");
  std::string other = dir.File("other.txt");
  explicit Fixture(const Setting& setting) {
    if (setting.exists) WriteFile(target, kOld);
    if (setting.hardLinked) link(target.c_str(), other.c_str());
  }
  std::set<std::string> Names(const Setting& setting) const {
    std::set<std::string> names;
    if (setting.exists) names.insert("out.txt");
    if (setting.hardLinked) names.insert("other.txt");
    return names;
  }
};

// Runs the save in a child that dies before its `step`-th wrapped call; the name of that call,
// or empty when the save ran to its end first.
std::string SaveKilledBefore(int step, const std::string& target, const Setting& setting) {
  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    g_injection.reportFd = report[1];
    g_injection.killBefore = step;
    if (setting.noUnnamed)
      g_injection.fail = [](std::string_view call) {
        return call == "openat(O_TMPFILE)" ? EOPNOTSUPP : 0;
      };
    g_injection.armed = true;
    try {
      WriteTranscriptFile(target, kNew);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  close(report[1]);
  char name[64] = {};
  const ssize_t got = read(report[0], name, sizeof name - 1);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && got > 0) return name;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("save failed");
  return "";
}

class SaveKilled : public ::testing::TestWithParam<KillCase> {};

// Whatever moment the save dies at, the target is the old file or the new one. With unnamed
// temporaries nothing else is left, but for a kill between the new file's link and its rename,
// which leaves it whole under a hidden name; a named temporary may be left behind; a file
// written in place may hold the new content over the old one's tail, and then the old content
// lies whole in the copy made beside it before the write.
TEST_P(SaveKilled, LeavesTheOldFileOrTheNewOne) {
  const Setting& setting = GetParam().setting;
  std::set<std::string> stepsKilledAt;
  for (int step = 1; step < 100; ++step) {
    Fixture fixture(setting);
    const std::string killedBefore = SaveKilledBefore(step, fixture.target, setting);
    SCOPED_TRACE("killed before " + (killedBefore.empty() ? "nothing" : killedBefore) + " (step " +
                 std::to_string(step) + ")");
    const std::string content = ReadFile(fixture.target);
    std::set<std::string> allowed = {kNew, setting.exists ? kOld : "<missing>"};
    const std::string mixed = kNew + kOld.substr(kNew.size());
    if (setting.hardLinked) allowed.insert(mixed);
    if (killedBefore.empty()) allowed = {kNew};
    EXPECT_TRUE(allowed.count(content)) << content;
    if (setting.hardLinked) {
      EXPECT_EQ(ReadFile(fixture.other), content);
    }

    std::set<std::string> expectedNames = fixture.Names(setting);
    if (content != "<missing>") expectedNames.insert("out.txt");
    std::set<std::string> left;
    for (const auto& name : Entries(fixture.dir.Folder()))
      if (!expectedNames.count(name)) left.insert(name);
    if (killedBefore.empty()) {
      EXPECT_TRUE(left.empty());
    } else if (setting.hardLinked) {
      // At most the copy of the old content, visible beside the file; whole wherever the file
      // may be a mix (a kill while the copy is made leaves the file as it was).
      EXPECT_LE(left.size(), 1u);
      for (const auto& name : left) {
        EXPECT_EQ(name.rfind("out.txt.", 0), 0u) << name;
        EXPECT_EQ(name.back(), '~') << name;
      }
      if (content == mixed) {
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(ReadFile(fixture.dir.File(*left.begin())), kOld);
      }
    } else if (setting.noUnnamed) {
      EXPECT_LE(left.size(), 1u);
      for (const auto& name : left) EXPECT_EQ(name.rfind(".out.txt.", 0), 0u) << name;
    } else if (killedBefore == "renameat") {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(ReadFile(fixture.dir.File(*left.begin())), kNew);
    } else {
      EXPECT_TRUE(left.empty()) << *left.begin();
    }
    if (killedBefore.empty()) break;
    stepsKilledAt.insert(killedBefore);
  }
  // The loop reached the steps that matter for the path it took.
  for (const auto& call : GetParam().crucial) EXPECT_TRUE(stepsKilledAt.count(call)) << call;
}

const KillCase kKillCases[] = {
    {"ReplacedThroughAnUnnamedFile",
     {true, false, false},
     {"openat(O_TMPFILE)", "write", "fsync", "linkat", "renameat"}},
    {"CreatedThroughAnUnnamedFile",
     {false, false, false},
     {"openat(O_TMPFILE)", "write", "fsync", "linkat"}},
    {"ReplacedThroughANamedTemporary",
     {true, false, true},
     {"openat(O_CREAT)", "write", "fsync", "renameat"}},
    {"CreatedThroughANamedTemporary",
     {false, false, true},
     {"openat(O_CREAT)", "write", "fsync", "renameat2"}},
    {"WrittenInPlace",
     {true, true, false},
     {"fallocate", "openat(O_CREAT)", "write", "ftruncate", "fsync", "unlinkat"}},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, SaveKilled, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A call of the save that fails: the save takes its other way where there is one, and otherwise
// fails with the old file unchanged.
Outcome Saved(const std::string&) { return Ok(); }
Outcome WriteFailed(const std::string&) { return WriteFailure(); }
template <int kError>
Outcome CreateFailed(const std::string& target) {
  return CreateFailure(target, kError);
}

struct FaultCase {
  const char* label;
  Setting setting;
  const char* call;  // the call that fails
  int error;
  Outcome (*expected)(const std::string& target) = Saved;
  bool keepsOld = false;     // the old content is there afterwards; otherwise the new one
  bool noFreeSpace = false;  // fstatvfs reports a full file system
  bool grows = false;        // the new content needs more blocks than the old file has
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

constexpr Setting kReplace{true, false, false};
constexpr Setting kCreate{false, false, false};
constexpr Setting kInPlace{true, true, false};

const FaultCase kFaultCases[] = {
    // A file system without unnamed files; a system without /proc where linking one needs a
    // capability the user lacks: a named temporary instead.
    {"NoUnnamedFiles", kReplace, "openat(O_TMPFILE)", EOPNOTSUPP},
    {"NoUnnamedFilesForANewFile", kCreate, "openat(O_TMPFILE)", EINVAL},
    {"UnnamedFileCannotBeLinked", kReplace, "linkat", ENOENT},
    // What can't be carried over to a new file sends the save in place.
    {"OwnerCannotBeCarried", kReplace, "fchown", EPERM},
    {"ModeCannotBeCarried", kReplace, "fchmod", EPERM},
    {"FileMountedOverItsName", kReplace, "rename", EBUSY},
    // The reservation: a full disk or a quota fails before a byte changes; without fallocate
    // the free space decides.
    {"QuotaExceeded", kInPlace, "fallocate", EDQUOT, WriteFailed, true},
    {"DiskFull", kInPlace, "fallocate", ENOSPC, WriteFailed, true},
    {"NoReservationAndNoRoom", kInPlace, "fallocate", EOPNOTSUPP, WriteFailed, true, true, true},
    {"NoReservationButRoom", kInPlace, "fallocate", EOPNOTSUPP, Saved, false, false, true},
    {"NoReservationButTheFileHasTheRoom", kInPlace, "fallocate", EINVAL, Saved, false, true},
    // After the reservation an I/O error is a write failure.
    {"InPlaceWriteFails", kInPlace, "write", EIO, WriteFailed, true},
    {"InPlaceFlushFails", kInPlace, "fsync", EIO, WriteFailed},
    {"TemporaryWriteFails", kReplace, "write", EIO, WriteFailed, true},
    {"NewFileWriteFails", kCreate, "write", ENOSPC, WriteFailed},
    // A folder that has no room for one more entry right now is no reason to write in place,
    // where a kill leaves a mix: the save fails and the old file stays whole.
    {"NoInodeLeft", kReplace, "openat(O_TMPFILE)", ENOSPC, CreateFailed<ENOSPC>, true},
    {"NoDescriptorLeft", kReplace, "openat(O_TMPFILE)", EMFILE, CreateFailed<EMFILE>, true},
    {"InodeQuotaReached", kReplace, "openat(O_TMPFILE)", EDQUOT, CreateFailed<EDQUOT>, true},
    {"NoInodeLeftForANamedTemporary",
     {true, false, true},
     "openat(O_CREAT)",
     ENOSPC,
     CreateFailed<ENOSPC>,
     true},
    // A close that fails once the flushed content is renamed into place changes nothing: the
    // save has succeeded. Before the rename (a named temporary) it keeps the old file.
    {"CloseFailsAfterTheRename", kReplace, "close", EIO},
    {"CloseFailsBeforeTheRename", {true, false, true}, "close", EIO, WriteFailed, true},
    // Only "this folder takes nothing from you" chooses the write in place.
    {"FolderOnAReadOnlyMount", kReplace, "openat(O_TMPFILE)", EROFS},
};

class SaveFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  void TearDown() override { g_injection = Injection(); }
};

TEST_P(SaveFault, TakesTheOtherWayOrKeepsTheOldFile) {
  const FaultCase& c = GetParam();
  Fixture fixture(c.setting);
  if (c.setting.exists) chmod(fixture.target.c_str(), 0604);
  struct stat before {};
  stat(fixture.target.c_str(), &before);
  const std::string failing = c.call;
  const int error = c.error;
  const bool noUnnamed = c.setting.noUnnamed;
  g_injection.fail = [failing, error, noUnnamed](std::string_view call) {
    if (call == failing) return error;
    return noUnnamed && call == "openat(O_TMPFILE)" ? EOPNOTSUPP : 0;
  };
  g_injection.noFreeSpace = c.noFreeSpace;
  // Growth beyond the blocks the old file has is what the free space must cover.
  const std::string content = c.grows ? std::string(1 << 16, 'n') : kNew;
  g_injection.armed = true;
  const Outcome outcome = Capture([&] {
    WriteTranscriptFile(fixture.target, content);
    return std::string();
  });
  g_injection = Injection();

  EXPECT_EQ(outcome, c.expected(fixture.target));
  if (c.keepsOld) {
    EXPECT_EQ(ReadFile(fixture.target), kOld);
  } else if (outcome == Ok()) {
    EXPECT_EQ(ReadFile(fixture.target), content);
  }
  if (c.setting.hardLinked) {
    EXPECT_EQ(ReadFile(fixture.other), ReadFile(fixture.target));
  }
  std::set<std::string> names = fixture.Names(c.setting);
  if (outcome == Ok()) names.insert("out.txt");
  EXPECT_EQ(Entries(fixture.dir.Folder()), names);
  struct stat after {};
  if (c.setting.exists && stat(fixture.target.c_str(), &after) == 0) {
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  }
}

INSTANTIATE_TEST_SUITE_P(Injected, SaveFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A write in place that fails once it may have changed the file keeps the copy of the old
// content made before it and names it in the failure; one that fails before (the copy itself,
// the reservation) or a folder that takes no copy leaves nothing beside the file.
TEST(SaveFault, InPlaceFailureAfterTheCopyKeepsItAndNamesIt) {
  struct Case {
    const char* label;
    const char* call;
    int nth;  // the n-th such call fails
    int error;
    bool copyKept;
    bool saved = false;
  };
  const Case cases[] = {
      // The copy's own calls come first: its creation, its write, its flush.
      {"CopyCannotBeWritten", "write", 1, ENOSPC, false},
      {"CopyCannotBeFlushed", "fsync", 1, EIO, false},
      {"NoInodeForTheCopy", "openat(O_CREAT)", 1, ENOSPC, false},
      // Then the file's.
      {"WriteFailsAfterTheCopy", "write", 2, EIO, true},
      {"TruncateFailsAfterTheCopy", "ftruncate", 1, EIO, true},
      // The second flush is the folder's, for the copy's entry.
      {"FlushFailsAfterTheCopy", "fsync", 3, EIO, true},
      // A folder the user may not add to: written in place without a copy, as before.
      {"FolderTakesNoCopy", "openat(O_CREAT)", 1, EACCES, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Setting inPlace{true, true, false};
    Fixture fixture(inPlace);
    int seen = 0;
    g_injection.fail = [&c, &seen](std::string_view call) {
      return call == c.call && ++seen == c.nth ? c.error : 0;
    };
    g_injection.armed = true;
    const Outcome outcome = Capture([&] {
      WriteTranscriptFile(fixture.target, kNew);
      return std::string();
    });
    g_injection = Injection();
    std::set<std::string> left = Entries(fixture.dir.Folder());
    for (const auto& name : fixture.Names(inPlace)) left.erase(name);
    if (c.saved) {
      EXPECT_EQ(outcome, Ok());
      EXPECT_EQ(ReadFile(fixture.target), kNew);
    }
    if (!c.copyKept) {
      EXPECT_TRUE(left.empty()) << *left.begin();
      if (!c.saved) {
        EXPECT_EQ(ReadFile(fixture.target), kOld);
      }
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    const std::string copy = fixture.dir.File(*left.begin());
    EXPECT_EQ(ReadFile(copy), kOld);
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string named = std::filesystem::path(copy).lexically_normal().string();
    EXPECT_EQ(outcome, (Outcome{"EWriteError", "Stream write error. The old content is kept in \"" +
                                                   named + "\""}));
  }
}

// An extended attribute that can't be set on a new file is kept by writing in place, never
// dropped.
TEST(SaveFault, AttributeThatCannotBeCopiedIsKeptInPlace) {
  TempDir dir;
  const std::string target = dir.File("out.txt");
  WriteFile(target, kOld);
  const std::string note = "kept";
  if (setxattr(target.c_str(), "user.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "the file system refuses extended attributes: " << std::strerror(errno);
  struct stat before {};
  stat(target.c_str(), &before);
  g_injection.fail = [](std::string_view call) { return call == "fsetxattr" ? EPERM : 0; };
  g_injection.armed = true;
  const Outcome outcome = Capture([&] {
    WriteTranscriptFile(target, kNew);
    return std::string();
  });
  g_injection = Injection();
  EXPECT_EQ(outcome, Ok());
  EXPECT_EQ(ReadFile(target), kNew);
  char value[16] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  struct stat after {};
  stat(target.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Entries(dir.Folder()), std::set<std::string>{"out.txt"});
}

}  // namespace
}  // namespace pairloom::hostile
