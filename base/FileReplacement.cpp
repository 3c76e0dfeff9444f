// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileReplacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/PosixFile.h"

namespace pairloom {
namespace {

using Failure = std::optional<FileReplacementFailure>;
using Stage = FileReplacementFailure::Stage;

Failure CreateFailure(int error) { return FileReplacementFailure{Stage::kCreate, error}; }
Failure WriteFailure(int error) { return FileReplacementFailure{Stage::kWrite, error}; }

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a chain of symbolic links ends at (that file need not exist yet).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::vector<char> target(PATH_MAX);
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    std::string next(target.data(), static_cast<std::size_t>(length));
    if (next.empty() || next[0] != '/') next = DirectoryOf(path) + "/" + next;
    path = next;
  }
  return path;
}

mode_t DefaultCreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The process's file-size limit would stop a write half way (and by default kill the process);
// checked first, it fails the replacement before anything is touched.
bool ExceedsFileSizeLimit(std::size_t length) {
  rlimit limit{};
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         length > limit.rlim_cur;
}

Failure WriteAndFlush(int fd, std::string_view content) {
  if (const int error = WriteAll(fd, content); error != 0) return WriteFailure(error);
  if (fsync(fd) != 0) return WriteFailure(errno);
  return std::nullopt;
}

// ---- Extended attributes (ACLs are the system.posix_acl_* ones) ----

// nullopt when the list can't be read; empty where the file system has no attributes.
std::optional<std::vector<std::string>> AttributeNames(int fd) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>();
      return std::nullopt;
    }
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew since the first call
    if (got < 0) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t start = 0; start < static_cast<std::size_t>(got);) {
      const std::string name(list.data() + start);
      start += name.size() + 1;
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }
}

// nullopt when the attribute is absent or can't be read.
std::optional<std::string> AttributeValue(int fd, const std::string& name) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

// Gives `to` exactly the attributes of `from`: the new file may have been born with some of its
// own (a folder's default ACL). False when one can't be read, set or removed.
bool CopyExtendedAttributes(int from, int to) {
  const auto names = AttributeNames(from);
  const auto present = AttributeNames(to);
  if (!names || !present) return false;
  for (const std::string& name : *names) {
    const auto value = AttributeValue(from, name);
    if (!value) return false;
    if (AttributeValue(to, name) == value) continue;
    if (fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  for (const std::string& name : *present) {
    if (std::find(names->begin(), names->end(), name) != names->end()) continue;
    if (fremovexattr(to, name.c_str()) != 0) return false;
  }
  return true;
}

// Owner and group first: a change of owner clears the set-id bits that the mode then restores.
// False when any of it can't be carried (only root may give a file to another user, and a group
// or set-group-id bit may be refused); the kernel may drop a bit silently, hence the check.
bool CarryAttributes(int from, const struct stat& old, int to) {
  struct stat fresh;
  if (fstat(to, &fresh) != 0) return false;
  if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
      fchown(to, old.st_uid, old.st_gid) != 0)
    return false;
  if (fchmod(to, old.st_mode & 07777) != 0) return false;
  if (!CopyExtendedAttributes(from, to)) return false;
  return fstat(to, &fresh) == 0 && fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid &&
         (fresh.st_mode & 07777) == (old.st_mode & 07777);
}

// ---- The new file that takes the target's place ----

// Hidden, beside the target, so that the rename stays within one file system. The name is
// shortened so that a target whose own name is near the limit can still be replaced.
std::string TemporaryNamePrefix(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  constexpr std::size_t kTemporaryNameRoom = 200;  // of NAME_MAX (255), with ".", ".XXXXXX"
  return target.substr(0, nameStart) + "." + target.substr(nameStart, kTemporaryNameRoom) + ".";
}

enum class Naming { kUnnamed, kNamed };

// The new content's file, in the target's folder. Unnamed (O_TMPFILE) it gets a name only once
// it is complete and flushed, so that a kill leaves nothing behind; named, it is removed on
// every way out but the rename.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile() {
    if (!name_.empty()) unlink(name_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // 0 or the errno of the failed creation. kUnnamed fails with EOPNOTSUPP where the system or
  // the file system has no unnamed files.
  int Create(const std::string& target, Naming naming, mode_t newFileMode) {
#ifdef O_TMPFILE
    if (naming == Naming::kUnnamed) {
      file_.Reset(open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
      if (file_.get() >= 0) return 0;
      // EISDIR: a kernel that predates O_TMPFILE took it for a plain open of the folder.
      if (errno == EISDIR || errno == EINVAL) return EOPNOTSUPP;
      return errno;
    }
#else
    if (naming == Naming::kUnnamed) return EOPNOTSUPP;
#endif
    std::string pattern = TemporaryNamePrefix(target) + "XXXXXX";
    file_.Reset(mkostemp(pattern.data(), O_CLOEXEC));
    if (file_.get() < 0) return errno;
    name_ = pattern;
    // mkostemp makes it 0600; an unnamed file got the usual mode (and a folder's default ACL).
    if (fchmod(file_.get(), newFileMode) != 0) return errno;
    return 0;
  }

  int fd() const { return file_.get(); }

  bool named() const { return !name_.empty(); }

  // Gives an unnamed file the name `name` for good: it is not removed on the way out. EEXIST
  // when the name is taken.
  int LinkFinal(const std::string& name) {
    // AT_EMPTY_PATH needs a capability; /proc does the same for anyone where it is mounted.
    if (linkat(file_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
  }

  // Gives an unnamed file a fresh hidden name beside the target, removed again unless the file
  // is renamed over the target.
  int LinkAsTemporary(const std::string& target) {
    const std::string prefix = TemporaryNamePrefix(target);
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      unsigned char random[6];
      if (getentropy(random, sizeof random) != 0) return errno;
      std::string name = prefix;
      for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
      const int error = LinkFinal(name);
      if (error == 0) name_ = name;
      if (error != EEXIST) return error;
    }
    return EEXIST;
  }

  // Renames the (named) file over `target`; 0 or the errno of the rename.
  int RenameOver(const std::string& target) {
    if (rename(name_.c_str(), target.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

  int Close() { return file_.Close(); }

 private:
  FileDescriptor file_;
  std::string name_;
};

// Makes a rename or a new link durable; a failure here leaves a complete file either way.
void FlushDirectory(const std::string& target) {
  FileDescriptor directory(open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) fsync(directory.get());
}

// What one attempt at a rename came to.
struct Attempt {
  enum class Result { kDone, kFailed, kNoUnnamedFile, kWouldChangeTheFile } result;
  Failure failure;
};

Attempt Done() { return {Attempt::Result::kDone, std::nullopt}; }
Attempt Failed(Failure failure) { return {Attempt::Result::kFailed, failure}; }

// The outcome of a failed link of an unnamed file.
Attempt LinkFailure(int error) {
  // Linking an unnamed file needs a capability or /proc; without either, a named one is used.
  if (error == ENOENT || error == EPERM || error == EACCES)
    return {Attempt::Result::kNoUnnamedFile, std::nullopt};
  return Failed(CreateFailure(error));
}

Attempt CreateNew(const std::string& target, std::string_view content, Naming naming) {
  NewFile file;
  if (const int error = file.Create(target, naming, DefaultCreationMode()); error != 0) {
    if (error == EOPNOTSUPP && naming == Naming::kUnnamed)
      return {Attempt::Result::kNoUnnamedFile, std::nullopt};
    return Failed(CreateFailure(error));
  }
  if (auto failure = WriteAndFlush(file.fd(), content)) return Failed(failure);
  if (file.named()) {
    if (file.Close() != 0) return Failed(WriteFailure(errno));
  } else {
    // Straight to its name: a new file appears whole or not at all.
    const int error = file.LinkFinal(target);
    if (error == 0) {
      if (file.Close() != 0) return Failed(WriteFailure(errno));
      FlushDirectory(target);
      return Done();
    }
    if (error != EEXIST) return LinkFailure(error);
    // Someone made it meanwhile: replaced, as an existing file would be.
    if (const int again = file.LinkAsTemporary(target); again != 0) return LinkFailure(again);
  }
  if (const int error = file.RenameOver(target); error != 0) return Failed(CreateFailure(error));
  if (file.Close() != 0) return Failed(WriteFailure(errno));
  FlushDirectory(target);
  return Done();
}

Attempt ReplaceByRename(const std::string& target, int old, const struct stat& info,
                        std::string_view content, Naming naming) {
  NewFile file;
  if (const int error = file.Create(target, naming, info.st_mode & 07777); error != 0) {
    if (error == EOPNOTSUPP && naming == Naming::kUnnamed)
      return {Attempt::Result::kNoUnnamedFile, std::nullopt};
    return {Attempt::Result::kWouldChangeTheFile, std::nullopt};  // the folder takes no entry
  }
  if (!CarryAttributes(old, info, file.fd()))
    return {Attempt::Result::kWouldChangeTheFile, std::nullopt};
  if (auto failure = WriteAndFlush(file.fd(), content)) return Failed(failure);
  // A named file is closed before the rename, so that a deferred write error keeps it from
  // replacing the old one; an unnamed one, flushed already, keeps its descriptor until after
  // the rename, so that no other call comes between its link and the rename.
  if (file.named()) {
    if (file.Close() != 0) return Failed(WriteFailure(errno));
  } else if (const int error = file.LinkAsTemporary(target); error != 0) {
    return LinkFailure(error);
  }
  if (const int error = file.RenameOver(target); error != 0) {
    // A file mounted over the name can't be renamed over, only written.
    if (error == EBUSY) return {Attempt::Result::kWouldChangeTheFile, std::nullopt};
    return Failed(CreateFailure(error));
  }
  if (file.Close() != 0) return Failed(WriteFailure(errno));
  FlushDirectory(target);
  return Done();
}

// Makes sure `length` bytes will fit before a byte of the file changes. FALLOC_FL_KEEP_SIZE
// where it exists: posix_fallocate would lengthen the file with zeros before the write (left
// there by a kill), and emulates a missing fallocate by writing. Where the file system can't
// reserve, the free space must at least cover the growth.
Failure ReserveRoom(int fd, const struct stat& info, std::size_t length) {
  if (length == 0) return std::nullopt;
  const auto size = static_cast<off_t>(length);
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  const int error = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
#else
  const int error = posix_fallocate(fd, 0, size);
#endif
  if (error == 0) return std::nullopt;
  if (error != EOPNOTSUPP && error != EINVAL && error != ENOSYS) {
    // Gives back what a partial reservation took past the end; the content is untouched.
    if (ftruncate(fd, info.st_size) != 0) {
    }
    return WriteFailure(error);
  }
  struct statvfs volume;
  if (fstatvfs(fd, &volume) != 0) return std::nullopt;  // nothing known: the write will tell
  const auto allocated = static_cast<unsigned long long>(info.st_blocks) * 512;
  const unsigned long long growth = length > allocated ? length - allocated : 0;
  if (growth > static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize)
    return WriteFailure(ENOSPC);
  return std::nullopt;
}

Failure WriteInPlace(int fd, const struct stat& info, std::string_view content) {
  if (auto failure = ReserveRoom(fd, info, content.size())) return failure;
  if (const int error = WriteAll(fd, content); error != 0) return WriteFailure(error);
  if (ftruncate(fd, static_cast<off_t>(content.size())) != 0) return WriteFailure(errno);
  if (fsync(fd) != 0) return WriteFailure(errno);
  return std::nullopt;
}

// A device, FIFO or socket can't be replaced by a rename without destroying it: those are
// written in place, as any program writing to them would.
Failure WriteToDevice(int fd, std::string_view content) {
  if (const int error = WriteAll(fd, content); error != 0) return WriteFailure(error);
  return std::nullopt;
}

}  // namespace

std::optional<FileReplacementFailure> ReplaceFileContent(const std::string& path,
                                                         std::string_view content) {
  if (path.empty()) return CreateFailure(ENOENT);
  const std::string target = FollowLinks(path);

  // A chain too long to follow ends at a link: renaming over it would replace that link.
  struct stat link;
  if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    struct stat ignored;
    return CreateFailure(stat(target.c_str(), &ignored) != 0 ? errno : ELOOP);
  }

  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  // Only a missing file may be created; a loop, a denied search or a file used as a folder
  // would only fail later, or worse, be replaced.
  if (!exists && errno != ENOENT) return CreateFailure(errno);
  if (exists && S_ISDIR(existing.st_mode)) return CreateFailure(EISDIR);
  if ((!exists || S_ISREG(existing.st_mode)) && ExceedsFileSizeLimit(content.size()))
    return WriteFailure(EFBIG);

  if (!exists) {
    for (const Naming naming : {Naming::kUnnamed, Naming::kNamed}) {
      const Attempt attempt = CreateNew(target, content, naming);
      if (attempt.result == Attempt::Result::kDone) return std::nullopt;
      if (attempt.result == Attempt::Result::kFailed) return attempt.failure;
    }
    return CreateFailure(EOPNOTSUPP);
  }

  // Opening it for writing is the permission check the replacement stands for: a file the user
  // made read-only is refused, whatever its folder allows. The open must not wait for a FIFO's
  // reader (it fails at once without one); the writes then block as for any file.
  FileDescriptor old(open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (old.get() < 0) return CreateFailure(errno);
  const int flags = fcntl(old.get(), F_GETFL);
  if (flags < 0 || fcntl(old.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return CreateFailure(errno);
  struct stat info;
  if (fstat(old.get(), &info) != 0) return CreateFailure(errno);
  if (!S_ISREG(info.st_mode)) {
    if (auto failure = WriteToDevice(old.get(), content)) return failure;
    if (old.Close() != 0) return WriteFailure(errno);
    return std::nullopt;
  }

  // Stands in for an exclusive open: a second replacement of the same file (from this program
  // or any that honours advisory locks) is refused while this one runs.
  if (flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return FileReplacementFailure{Stage::kLock, EWOULDBLOCK};
    return CreateFailure(errno);
  }

  // Another name for the same file would keep the old content after a rename.
  if (info.st_nlink == 1) {
    for (const Naming naming : {Naming::kUnnamed, Naming::kNamed}) {
      const Attempt attempt = ReplaceByRename(target, old.get(), info, content, naming);
      if (attempt.result == Attempt::Result::kDone) return std::nullopt;
      if (attempt.result == Attempt::Result::kFailed) return attempt.failure;
      if (attempt.result == Attempt::Result::kWouldChangeTheFile) break;
    }
  }
  if (auto failure = WriteInPlace(old.get(), info, content)) return failure;
  if (old.Close() != 0) return WriteFailure(errno);
  return std::nullopt;
}

}  // namespace pairloom
