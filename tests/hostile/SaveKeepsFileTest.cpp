// SPDX-License-Identifier: GPL-3.0-or-later
// A save keeps the file it replaces and works wherever the file can be written: each case runs
// through WriteTranscriptFile and through the console merger's -o, as an ordinary user (the
// suite drops from root to nobody in a child process). Afterwards the file has the new content,
// or the old one byte for byte on a failure, and is the file it was: the same owner, group,
// mode, extended attributes and ACL, every hard link seeing the content, no entry added.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include <map>
#include <tuple>

#include "base/Errors.h"
#include "tests/cli/Subprocess.h"
#include "tests/support/Support.h"
#include "transcript/TranscriptFile.h"

namespace pairloom::hostile {
namespace {

using pairloom::testing::PrintTo;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

const std::string kMaster = std::string(PAIRLOOM_EXAMPLES_DIR) + "/Master";
const std::string kSlave = std::string(PAIRLOOM_EXAMPLES_DIR) + "/Slave";
const std::string kOld = "an older transcript\r\n";

// The worked example's 233 bytes, as the merger prints them: what both front doors save.
const std::string& WorkedExample() {
  static const std::string bytes = cli::testing::RunMerge({kMaster, kSlave}).out;
  return bytes;
}

// The user who saves: nobody when the suite runs as root, otherwise the user running it.
uid_t Saver() { return IsRoot() ? kNobody : getuid(); }
gid_t SaverGroup() { return IsRoot() ? kNogroup : getgid(); }

void DropToSaver() {
  if (!IsRoot()) return;
  if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0)
    throw std::runtime_error("cannot drop root");
}

void Own(const std::string& path, uid_t owner, gid_t group) {
  if (IsRoot() && lchown(path.c_str(), owner, group) != 0)
    throw std::runtime_error("cannot chown " + path);
}

// Procfs files take one write and no truncation.
void WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok =
      fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void MakeFolder(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
  if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
  Own(path, owner, group);
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

void MakeFile(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
  WriteFile(path, kOld);
  Own(path, owner, group);
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

// The binary form of an ACL (as the kernel takes it in system.posix_acl_access or _default):
// the owner rw, one named user and the group read, others nothing.
std::string AccessAcl(uid_t reader) {
  std::string blob;
  const auto put = [&blob](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto entry = [&put](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put(2, 4);               // version
  entry(0x01, 6, kNoId);   // owner
  entry(0x02, 4, reader);  // named user
  entry(0x04, 4, kNoId);   // owning group
  entry(0x10, 4, kNoId);   // mask
  entry(0x20, 0, kNoId);   // others
  return blob;
}

std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    attributes[name] =
        size < 0 ? "<unreadable>" : std::string(value, static_cast<std::size_t>(size));
  }
  return attributes;
}

// Everything that makes a file the file it is, short of its content.
struct Identity {
  bool exists = false;
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const Identity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Identity& id) {
  out << (id.exists ? "" : "missing ") << "owner " << id.owner << ':' << id.group << " mode "
      << std::oct << id.mode << std::dec << " links " << id.links << " attributes";
  for (const auto& [name, value] : id.attributes) out << ' ' << name << '(' << value.size() << ')';
  return out;
}

Identity IdentityOf(const std::string& path) {
  Identity id;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return id;
  id = {true,          info.st_ino,     info.st_uid, info.st_gid, info.st_mode & 07777,
        info.st_nlink, Attributes(path)};
  return id;
}

// The folder the save writes in, inside a test folder everyone may pass through.
struct Scene {
  TempDir dir;
  std::string folder = dir.File("folder");
  std::string target = folder + "/out.txt";
  std::vector<std::string> otherNames;  // hard links to the target
  std::string skip;                     // why the case can't be built here, if it can't
  Scene() { chmod(dir.path().c_str(), 0755); }
};

struct KeepCase {
  const char* label;
  bool needsAnotherUser;  // the file belongs to someone other than the saver (root)
  std::function<void(Scene&)> build;
  const char* failure;       // nullptr: saved; else what the message says after the path
  rlim_t fileSizeLimit = 0;  // stands in for a full disk; 0 for none
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.label; }

const KeepCase kKeepCases[] = {
    {"OwnFileKeepsItsMode", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0755, Saver(), SaverGroup());
       MakeFile(s.target, 0640, Saver(), SaverGroup());
     },
     nullptr},
    {"WritableFileInAFolderThatIsNot", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0777, 0, 0);
       MakeFile(s.target, 0666, 0, 0);
       chmod(s.folder.c_str(), 0555);
     },
     nullptr},
    {"AnotherUsersFileInAStickyFolder", true,
     [](Scene& s) {
       MakeFolder(s.folder, 01777, 0, 0);
       MakeFile(s.target, 0666, 0, 0);
     },
     nullptr},
    {"RootOwnedWritableFileKeepsItsOwner", true,
     [](Scene& s) {
       MakeFolder(s.folder, 0777, 0, 0);
       MakeFile(s.target, 0666, 0, 0);
     },
     nullptr},
    {"HardLinkedFileStaysOneFile", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0755, Saver(), SaverGroup());
       MakeFile(s.target, 0644, Saver(), SaverGroup());
       s.otherNames.push_back(s.folder + "/other.txt");
       link(s.target.c_str(), s.otherNames.back().c_str());
     },
     nullptr},
    {"UserAttributeAndAclAreKept", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0755, Saver(), SaverGroup());
       MakeFile(s.target, 0640, Saver(), SaverGroup());
       const std::string note = "kept";
       const std::string acl = AccessAcl(12345);
       if (setxattr(s.target.c_str(), "user.note", note.data(), note.size(), 0) != 0 ||
           setxattr(s.target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
         s.skip =
             std::string("the file system refuses extended attributes: ") + std::strerror(errno);
     },
     nullptr},
    // A new file would inherit the folder's default ACL, opening the file to another user.
    {"FolderDefaultAclIsNotAddedToTheFile", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0755, Saver(), SaverGroup());
       MakeFile(s.target, 0600, Saver(), SaverGroup());
       const std::string acl = AccessAcl(12345);
       if (setxattr(s.folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
         s.skip = std::string("the file system refuses ACLs: ") + std::strerror(errno);
     },
     nullptr},
    {"ReadOnlyFileIsRefused", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0755, Saver(), SaverGroup());
       MakeFile(s.target, 0444, Saver(), SaverGroup());
     },
     "Permission denied."},
    {"NewFileInAFolderThatTakesNone", false,
     [](Scene& s) { MakeFolder(s.folder, 0555, Saver(), SaverGroup()); }, "Permission denied."},
    {"FullDiskBeforeARename", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0755, Saver(), SaverGroup());
       MakeFile(s.target, 0644, Saver(), SaverGroup());
     },
     "", 100},
    {"FullDiskBeforeAWriteInPlace", false,
     [](Scene& s) {
       MakeFolder(s.folder, 0755, Saver(), SaverGroup());
       MakeFile(s.target, 0644, Saver(), SaverGroup());
       s.otherNames.push_back(s.folder + "/other.txt");
       link(s.target.c_str(), s.otherNames.back().c_str());
     },
     "", 100},
    {"FullDiskForANewFile", false,
     [](Scene& s) { MakeFolder(s.folder, 0755, Saver(), SaverGroup()); }, "", 100},
};

enum class FrontDoor { kWriteTranscriptFile, kMergeOutput };

void PrintTo(FrontDoor door, std::ostream* out) {
  *out << (door == FrontDoor::kMergeOutput ? "pairloom-merge -o" : "WriteTranscriptFile");
}

// What a save through `door` ended with: empty when saved, else the message as a user sees it.
std::string SaveThrough(FrontDoor door, const std::string& target) {
  if (door == FrontDoor::kMergeOutput) {
    const auto result = cli::testing::RunMerge({"-o", target, kMaster, kSlave});
    if (result.exitCode == 0) return result.err;
    const std::string prefix = "pairloom-merge: ";
    std::string message = result.err;
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
  }
  try {
    WriteTranscriptFile(target, WorkedExample());
    return "";
  } catch (const Exception& e) {
    return CompleteErrorMessage(e.Message());
  }
}

class SaveKeepsFile : public ::testing::TestWithParam<std::tuple<KeepCase, FrontDoor>> {};

TEST_P(SaveKeepsFile, AsAnOrdinaryUser) {
  // Named, not bound: clang 14 does not yet let a lambda capture a structured binding.
  const KeepCase& c = std::get<0>(GetParam());
  const FrontDoor door = std::get<1>(GetParam());
  if (c.needsAnotherUser && !IsRoot()) GTEST_SKIP() << "needs root to give the file away";
  ASSERT_EQ(WorkedExample().size(), 233u);
  Scene scene;
  c.build(scene);
  if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
  const Identity before = IdentityOf(scene.target);
  const auto entries = Entries(scene.folder);

  const auto outcome =
      RunWithWatchdog([&] { return SaveThrough(door, scene.target); },
                      [&] {
                        DropToSaver();
                        if (c.fileSizeLimit != 0) {
                          signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
                          rlimit limit{c.fileSizeLimit, RLIM_INFINITY};
                          if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                            throw std::runtime_error("setrlimit");
                        }
                      });
  ASSERT_TRUE(outcome.has_value()) << "the save blocked";
  ASSERT_EQ(outcome->kind, "ok") << outcome->text;

  if (c.failure == nullptr) {
    EXPECT_EQ(outcome->text, "");
    EXPECT_EQ(ReadFile(scene.target), WorkedExample());
  } else {
    // The merger adds the system's reason to a write failure: here the file-size limit's.
    const std::string writeFailure = door == FrontDoor::kMergeOutput
                                         ? "Stream write error. File too large."
                                         : "Stream write error.";
    const std::string expected = *c.failure == '\0'
                                     ? writeFailure
                                     : "Cannot create file \"" + scene.target + "\". " + c.failure;
    EXPECT_EQ(outcome->text, expected);
    EXPECT_EQ(ReadFile(scene.target), before.exists ? kOld : "<missing>");
  }
  for (const auto& name : scene.otherNames)
    EXPECT_EQ(ReadFile(name), ReadFile(scene.target)) << name;
  Identity after = IdentityOf(scene.target);
  // A rename gives the file a new inode; any other name would show that as a split.
  if (scene.otherNames.empty()) after.inode = before.inode;
  EXPECT_EQ(after, before);
  EXPECT_EQ(Entries(scene.folder), entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveKeepsFile,
                         ::testing::Combine(::testing::ValuesIn(kKeepCases),
                                            ::testing::Values(FrontDoor::kWriteTranscriptFile,
                                                              FrontDoor::kMergeOutput)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) == FrontDoor::kMergeOutput ? "_Merge"
                                                                                      : "_Core");
                         });

// In the calling child: a tmpfs with `options` on `mountPoint`, in a mount namespace of its own
// (as root, or in a user namespace where the system allows them, mapped to `uid` and `gid`).
void MountSmallTmpfs(const std::string& mountPoint, const char* options, uid_t uid, gid_t gid) {
  if (unshare(IsRoot() ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0)
    throw std::runtime_error(std::string("no mount namespace: ") + std::strerror(errno));
  if (!IsRoot()) {
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options) != 0)
    throw std::runtime_error(std::string("no tmpfs: ") + std::strerror(errno));
}

// A file system that really fills up: a small tmpfs in a mount namespace of the child's own
// (as root, or in a user namespace where the system allows them). The reservation, not only
// the file-size limit, must stop the save before a byte changes, on either path.
TEST(SaveOnAFullFileSystem, FailsBeforeAByteChanges) {
  TempDir dir;
  const std::string mountPoint = dir.File("small");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const auto report = RunWithWatchdog(
      [&]() -> std::string {
        const std::string target = mountPoint + "/out.txt";
        const std::string linked = mountPoint + "/other.txt";
        const std::string filler = mountPoint + "/filler";
        const std::string old(3000, 'o');
        WriteFile(target, old);
        // Fills the file system to its last page.
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string page(4096, 'f');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        close(fd);
        std::string result;
        for (const bool hardLinked : {false, true}) {
          if (hardLinked && link(target.c_str(), linked.c_str()) != 0) return "cannot link";
          const Outcome outcome = Capture([&] {
            WriteTranscriptFile(target, std::string(20000, 'n'));
            return std::string();
          });
          result += outcome.kind + (ReadFile(target) == old ? " old kept; " : " damaged; ");
        }
        const auto entries = Entries(mountPoint);
        return result + std::to_string(entries.size()) + " entries";
      },
      [&] { MountSmallTmpfs(mountPoint, "size=64k", uid, gid); });
  ASSERT_TRUE(report.has_value());
  if (report->kind == "unexpected") GTEST_SKIP() << report->text;
  EXPECT_EQ(*report, Ok("EWriteError old kept; EWriteError old kept; 3 entries"));
}

// What the system has run out of when a save begins: nothing it may create in the folder. The
// save fails with the system's reason before a byte of the old file changes; writing in place
// instead would let a kill leave a mix.
struct ExhaustionCase {
  const char* label;
  const char* tmpfsOptions;  // a small file system of the child's own; nullptr for none
  // Takes the resource away; gives back what puts it back, for what follows the save.
  std::function<std::function<void()>(const std::string& folder)> exhaust;
  int error;
};

void PrintTo(const ExhaustionCase& c, std::ostream* out) { *out << c.label; }

const ExhaustionCase kExhaustionCases[] = {
    {"NoInodeLeft", "size=1m,nr_inodes=16",
     [](const std::string& folder) -> std::function<void()> {
       for (int i = 0;; ++i) {
         const std::string name = folder + "/filler" + std::to_string(i);
         const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         if (fd < 0 && errno == ENOSPC) return [] {};
         if (fd < 0) throw std::runtime_error("cannot fill: " + std::string(std::strerror(errno)));
         close(fd);
       }
     },
     ENOSPC},
    // Room for the target's descriptor and its folder's, none for the new file.
    {"NoDescriptorLeft", nullptr,
     [](const std::string&) -> std::function<void()> {
       int lowestFree = open("/dev/null", O_RDONLY);
       int highest = lowestFree;
       for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
         highest = std::max(highest, std::stoi(entry.path().filename().string()));
       while (lowestFree < highest) lowestFree = open("/dev/null", O_RDONLY);
       close(lowestFree);  // the first the save gets
       rlimit saved{};
       getrlimit(RLIMIT_NOFILE, &saved);
       rlimit limit = saved;
       limit.rlim_cur = static_cast<rlim_t>(highest + 2);
       if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit");
       // The sanitizers' own checks need descriptors too.
       return [saved] { setrlimit(RLIMIT_NOFILE, &saved); };
     },
     EMFILE},
};

class SaveOnAnExhaustedSystem : public ::testing::TestWithParam<ExhaustionCase> {};

TEST_P(SaveOnAnExhaustedSystem, FailsWithTheReasonAndKeepsTheOldFile) {
  const ExhaustionCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir.File("small");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string target = folder + "/out.txt";
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const auto report = RunWithWatchdog(
      [&]() -> std::string {
        WriteFile(target, kOld);
        struct stat before;
        stat(target.c_str(), &before);
        const std::string content = WorkedExample();
        const auto giveBack = c.exhaust(folder);
        std::exception_ptr failure;
        try {
          WriteTranscriptFile(target, content);
        } catch (...) {
          failure = std::current_exception();
        }
        giveBack();
        const Outcome outcome = Capture([&] {
          if (failure) std::rethrow_exception(failure);
          return std::string();
        });
        struct stat after;
        stat(target.c_str(), &after);
        return outcome.kind + ": " + outcome.text + (ReadFile(target) == kOld ? ", old kept" : "") +
               (after.st_ino == before.st_ino ? ", same file" : "");
      },
      [&] {
        if (c.tmpfsOptions != nullptr) MountSmallTmpfs(folder, c.tmpfsOptions, uid, gid);
      });
  ASSERT_TRUE(report.has_value()) << "the save blocked";
  if (report->kind == "unexpected" && c.tmpfsOptions != nullptr) GTEST_SKIP() << report->text;
  const Outcome failure = CreateFailure(target, c.error);
  EXPECT_EQ(*report, Ok(failure.kind + ": " + failure.text + ", old kept, same file"));
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveOnAnExhaustedSystem, ::testing::ValuesIn(kExhaustionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The kernel's rule for links in sticky, world-writable folders (fs.protected_symlinks), on
// where it is already or root may switch it on. It stays on afterwards: it is Debian's default
// and the safe side, and switching it back would pull it from under a test running beside.
std::string WhyProtectedSymlinksAreOff() {
  constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
  const std::string setting = ReadFile(kSetting);
  if (setting.rfind('1', 0) == 0) return "";
  if (setting == "<missing>") return "the kernel offers no fs.protected_symlinks";
  try {
    WriteProcFile(kSetting, "1");
  } catch (const std::exception& e) {
    return std::string("fs.protected_symlinks is off and can't be switched on: ") + e.what();
  }
  return "";
}

// Another user plants a link in a sticky, world-writable folder, to a file only root may write
// or to a name in a folder only root may write; root then saves to the link's name. The kernel
// refuses to follow such a link for root ("echo x > link" fails), and so must the save.
struct PlantedLinkCase {
  const char* label;
  bool victimExists;
};

void PrintTo(const PlantedLinkCase& c, std::ostream* out) { *out << c.label; }

class PlantedLink : public ::testing::TestWithParam<std::tuple<PlantedLinkCase, FrontDoor>> {};

TEST_P(PlantedLink, IsRefusedAsTheKernelRefusesIt) {
  // No structured bindings: clang before 16 can't capture them in the lambdas below.
  const PlantedLinkCase& c = std::get<0>(GetParam());
  const FrontDoor door = std::get<1>(GetParam());
  if (!IsRoot()) GTEST_SKIP() << "planting another user's link for root to meet needs root";
  if (const std::string why = WhyProtectedSymlinksAreOff(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string privateFolder = dir.File("private");
  const std::string victim = privateFolder + "/victim.txt";
  const std::string sticky = dir.File("sticky");
  const std::string planted = sticky + "/out.txt";
  MakeFolder(privateFolder, 0700, 0, 0);
  if (c.victimExists) MakeFile(victim, 0600, 0, 0);
  MakeFolder(sticky, 01777, 0, 0);
  TempDir plantersOwn;
  const auto plantedIt = RunAsUnprivilegedUser(plantersOwn, [&] {
    return symlink(victim.c_str(), planted.c_str()) == 0 ? std::string() : std::strerror(errno);
  });
  ASSERT_TRUE(plantedIt.has_value());
  ASSERT_EQ(*plantedIt, Ok());
  // The rule is on for this link: the plain open a shell's redirection makes is refused.
  const int plain = open(planted.c_str(), O_WRONLY | O_CREAT, 0644);
  if (plain >= 0) close(plain);
  ASSERT_LT(plain, 0);
  ASSERT_EQ(errno, EACCES);

  const auto outcome = RunWithWatchdog([&] { return SaveThrough(door, planted); });
  ASSERT_TRUE(outcome.has_value()) << "the save blocked";
  EXPECT_EQ(*outcome, Ok("Cannot create file \"" + planted + "\". " +
                         CompleteErrorMessage("Permission denied")));
  EXPECT_EQ(ReadFile(victim), c.victimExists ? kOld : "<missing>");
  EXPECT_EQ(Entries(privateFolder).size(), c.victimExists ? 1u : 0u);
  EXPECT_EQ(std::filesystem::read_symlink(planted), victim);
  EXPECT_EQ(Entries(sticky), std::set<std::string>{"out.txt"});
}

const PlantedLinkCase kPlantedLinkCases[] = {
    {"ToAnotherUsersFile", true},
    {"ToANameInAFolderOnlyRootWrites", false},
};

INSTANTIATE_TEST_SUITE_P(Attacks, PlantedLink,
                         ::testing::Combine(::testing::ValuesIn(kPlantedLinkCases),
                                            ::testing::Values(FrontDoor::kWriteTranscriptFile,
                                                              FrontDoor::kMergeOutput)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) == FrontDoor::kMergeOutput ? "_Merge"
                                                                                      : "_Core");
                         });

}  // namespace
}  // namespace pairloom::hostile
