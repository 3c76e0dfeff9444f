// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileReplacement.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <vector>

#include "base/PosixFile.h"

namespace pairloom {
namespace {

using Failure = std::optional<FileReplacementFailure>;
using Stage = FileReplacementFailure::Stage;

Failure CreateFailure(int error) { return FileReplacementFailure{Stage::kCreate, error}; }
Failure WriteFailure(int error) { return FileReplacementFailure{Stage::kWrite, error}; }

// How often a target may vanish or change under a save before the save gives up: each time the
// file opened is no longer the one the name leads to, and the save starts over on what it now is.
constexpr int kAttempts = 5;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path`, followed as the kernel follows it, still leads to the open file `fd`, and
// that file still has a name: else whatever was written into it is out of the user's reach.
bool PathLeadsTo(const std::string& path, int fd) {
  struct stat open;
  struct stat named;
  return fstat(fd, &open) == 0 && open.st_nlink > 0 && stat(path.c_str(), &named) == 0 &&
         SameFile(open, named);
}

// The new content, its pieces written one after another.
class Content {
 public:
  explicit Content(ContentPieces pieces) : pieces_(pieces) {
    for (const std::string_view piece : pieces) size_ += piece.size();
  }
  std::size_t size() const { return size_; }
  ContentPieces pieces() const { return pieces_; }

 private:
  ContentPieces pieces_;
  std::size_t size_ = 0;
};

int WriteContent(int fd, const Content& content) {
  for (const std::string_view piece : content.pieces())
    if (const int error = WriteAll(fd, piece); error != 0) return error;
  return 0;
}

// The process's file-size limit would stop a write half way (and by default kill the process);
// checked first, it fails the replacement before anything is touched.
bool ExceedsFileSizeLimit(std::size_t length) {
  rlimit limit{};
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         length > limit.rlim_cur;
}

Failure WriteAndFlush(int fd, const Content& content) {
  if (const int error = WriteContent(fd, content); error != 0) return WriteFailure(error);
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

// ---- The folder a file is replaced in ----

// A folder, held open by a descriptor that only locates it (O_PATH), and the name in it that
// the save publishes under. The calls that create, link and rename work relative to the
// descriptor, so that no link met on the way after the kernel's own open can redirect them.
struct Place {
  FileDescriptor folder;
  std::string name;
  std::string folderPath = {};  // as it was opened, for naming a file in it
};

// The place, or nullopt with `error` set to why the folder could not be opened (0 for a name
// that is none).
std::optional<Place> OpenPlace(const std::string& folder, const std::string& name, int& error) {
  error = 0;
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  Place place{FileDescriptor(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), name, folder};
  if (place.folder.get() < 0) {
    error = errno;
    return std::nullopt;
  }
  return place;
}

// Where the open file `fd` lives: a folder and a name that, checked by device and inode, name
// that very file. The kernel's record of the open file (/proc) is only a hint, the name the
// caller gave the other. Nullopt when neither names it (no /proc, a name changed meanwhile);
// then `error` is 0, or the reason a folder could not even be opened for lack of resources
// (descriptors, memory), which must fail the save rather than send it in place.
std::optional<Place> PlaceOf(int fd, const struct stat& info, const std::string& path, int& error) {
  error = 0;
  std::vector<std::pair<std::string, std::string>> candidates;
  std::vector<char> buffer(PATH_MAX);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(self.c_str(), buffer.data(), buffer.size());
  if (length > 0 && static_cast<std::size_t>(length) < buffer.size() && buffer[0] == '/') {
    const std::string where(buffer.data(), static_cast<std::size_t>(length));
    candidates.emplace_back(DirectoryOf(where), NameOf(where));
  }
  candidates.emplace_back(DirectoryOf(path), NameOf(path));
  for (const auto& [folder, name] : candidates) {
    int openError = 0;
    auto place = OpenPlace(folder, name, openError);
    if (openError == EMFILE || openError == ENFILE || openError == ENOMEM) {
      error = openError;
      return std::nullopt;
    }
    struct stat named;
    if (place && fstatat(place->folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, info))
      return place;
  }
  return std::nullopt;
}

// Makes a rename or a new link durable; a failure here leaves a complete file either way.
void FlushFolder(const Place& place) {
  FileDescriptor folder(openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) fsync(folder.get());
}

// ---- The new file that takes the target's place ----

// The one temporary name: hidden, beside the target, so that the rename stays within one file
// system, random, and shortened so that a target whose own name is near the limit still fits.
std::optional<std::string> TemporaryName(const std::string& target) {
  constexpr std::size_t kTemporaryNameRoom = 200;  // of NAME_MAX (255), with ".", ".XXXXXX"
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getentropy(random, sizeof random) != 0) return std::nullopt;
  std::string name = "." + target.substr(0, kTemporaryNameRoom) + ".";
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

enum class Naming { kUnnamed, kNamed };

// Who may see the new file before it takes the target's name. A replacement starts private and
// is then given the old file's mode; a new file gets the mode the kernel gives any new file
// (the umask and a folder's default ACL applied), which it keeps.
enum class Exposure { kPrivate, kAsANewFile };

// The new content's file, in the place's folder. Unnamed (O_TMPFILE) it gets a name only once
// it is complete and flushed, so that a kill leaves nothing behind; named, it is removed on
// every way out but the rename.
class NewFile {
 public:
  explicit NewFile(const Place& place) : place_(place) {}
  ~NewFile() {
    if (!name_.empty()) unlinkat(place_.folder.get(), name_.c_str(), 0);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // 0 or the errno of the failed creation. kUnnamed fails with EOPNOTSUPP where the system or
  // the file system has no unnamed files.
  int Create(Naming naming, Exposure exposure) {
    const mode_t mode = exposure == Exposure::kPrivate ? 0600 : 0666;
    const int folder = place_.folder.get();
    if (naming == Naming::kUnnamed) {
#ifdef O_TMPFILE
      file_.Reset(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
      if (file_.get() >= 0) return 0;
      // EISDIR: a kernel that predates O_TMPFILE took it for a plain open of the folder.
      if (errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP) return EOPNOTSUPP;
      return errno;
#else
      return EOPNOTSUPP;
#endif
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto name = TemporaryName(place_.name);
      if (!name) return errno;
      file_.Reset(openat(folder, name->c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (file_.get() >= 0) {
        name_ = *name;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int fd() const { return file_.get(); }

  bool named() const { return !name_.empty(); }

  // Gives an unnamed file the name `name` in its folder for good: it is not removed on the way
  // out. EEXIST when the name is taken.
  int LinkAs(const std::string& name) {
    const int folder = place_.folder.get();
    // AT_EMPTY_PATH needs a capability; /proc does the same for anyone where it is mounted.
    if (linkat(file_.get(), "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
  }

  // Gives an unnamed file a fresh temporary name, removed again unless the file is renamed
  // over the target.
  int LinkAsTemporary() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto name = TemporaryName(place_.name);
      if (!name) return errno;
      const int error = LinkAs(*name);
      if (error == 0) name_ = *name;
      if (error != EEXIST) return error;
    }
    return EEXIST;
  }

  // Renames the (named) file over the place's name; 0 or the errno of the rename.
  int RenameOver() {
    if (renameat(place_.folder.get(), name_.c_str(), place_.folder.get(), place_.name.c_str()) != 0)
      return errno;
    name_.clear();
    return 0;
  }

  // Renames the (named) file to the place's name unless that name is taken (EEXIST).
  int RenameToFreeName() {
    const int folder = place_.folder.get();
    if (renameat2(folder, name_.c_str(), folder, place_.name.c_str(), RENAME_NOREPLACE) == 0) {
      name_.clear();
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that can't refuse to replace: a link can, where it has links.
    if (linkat(folder, name_.c_str(), folder, place_.name.c_str(), 0) == 0) return 0;
    return errno;
  }

  int Close() { return file_.Close(); }

 private:
  const Place& place_;
  FileDescriptor file_;
  std::string name_;
};

// What one attempt came to.
struct Attempt {
  enum class Result {
    kDone,
    kFailed,
    kNoUnnamedFile,       // try a named temporary
    kWouldChangeTheFile,  // write in place instead
    kNameTaken,           // a new file's name was taken meanwhile
  } result;
  Failure failure;
};

Attempt Done() { return {Attempt::Result::kDone, std::nullopt}; }
Attempt Failed(Failure failure) { return {Attempt::Result::kFailed, failure}; }
Attempt Next(Attempt::Result result) { return {result, std::nullopt}; }

// The outcome of a failed link of an unnamed file.
Attempt LinkFailure(int error) {
  // Linking an unnamed file needs a capability or /proc; without either, a named one is used.
  if (error == ENOENT || error == EPERM || error == EACCES)
    return Next(Attempt::Result::kNoUnnamedFile);
  return Failed(CreateFailure(error));
}

// The only failures to create a file that mean "this folder takes no new entry from this user":
// the file can still be written in place. Any other (no inode left, no descriptor, a quota) is
// the save's failure, with the old file untouched.
bool CannotCreateHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A file at a free name: it appears whole or not at all.
Attempt CreateNew(const Place& place, const Content& content, Naming naming) {
  NewFile file(place);
  if (const int error = file.Create(naming, Exposure::kAsANewFile); error != 0) {
    if (error == EOPNOTSUPP && naming == Naming::kUnnamed)
      return Next(Attempt::Result::kNoUnnamedFile);
    return Failed(CreateFailure(error));
  }
  if (auto failure = WriteAndFlush(file.fd(), content)) return Failed(failure);
  if (file.named()) {
    // Closed before it is published, so that a deferred write error keeps it unpublished.
    if (file.Close() != 0) return Failed(WriteFailure(errno));
    const int error = file.RenameToFreeName();
    if (error == EEXIST) return Next(Attempt::Result::kNameTaken);
    if (error != 0) return Failed(CreateFailure(error));
  } else {
    const int error = file.LinkAs(place.name);
    if (error == EEXIST) return Next(Attempt::Result::kNameTaken);
    if (error != 0) return LinkFailure(error);
    // Flushed already and named now: a late close error says nothing about the content.
    file.Close();
  }
  FlushFolder(place);
  return Done();
}

Attempt ReplaceByRename(const Place& place, int old, const struct stat& info,
                        const Content& content, Naming naming) {
  NewFile file(place);
  if (const int error = file.Create(naming, Exposure::kPrivate); error != 0) {
    if (error == EOPNOTSUPP && naming == Naming::kUnnamed)
      return Next(Attempt::Result::kNoUnnamedFile);
    if (CannotCreateHere(error)) return Next(Attempt::Result::kWouldChangeTheFile);
    return Failed(CreateFailure(error));
  }
  if (!CarryAttributes(old, info, file.fd())) return Next(Attempt::Result::kWouldChangeTheFile);
  if (auto failure = WriteAndFlush(file.fd(), content)) return Failed(failure);
  // A named file is closed before the rename, so that a deferred write error keeps it from
  // replacing the old one; an unnamed one, flushed already, keeps its descriptor until after
  // the rename, so that no other call comes between its link and the rename.
  if (file.named()) {
    if (file.Close() != 0) return Failed(WriteFailure(errno));
  } else if (const int error = file.LinkAsTemporary(); error != 0) {
    return LinkFailure(error);
  }
  if (const int error = file.RenameOver(); error != 0) {
    // A file mounted over the name can't be renamed over, only written.
    if (error == EBUSY) return Next(Attempt::Result::kWouldChangeTheFile);
    return Failed(CreateFailure(error));
  }
  // The content was flushed before the rename and is in place now: a close error after it
  // tells nothing about the content, and the save has succeeded.
  file.Close();
  FlushFolder(place);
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

// The name of the old content's copy: visible, so that a user finds it after a kill, marked as
// a backup, random, shortened like the temporary's; never a message file's name.
std::optional<std::string> CopyName(const std::string& target) {
  constexpr std::size_t kCopyNameRoom = 200;  // of NAME_MAX (255), with ".XXXXXX~"
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getentropy(random, sizeof random) != 0) return std::nullopt;
  std::string name = target.substr(0, kCopyNameRoom) + ".";
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name + "~";
}

// The old content of a file about to be written in place, copied whole beside it first, so that
// a kill or a failure in the middle of the write leaves it somewhere. Removed on the way out
// unless kept; a folder that takes no new entry from this user, or a file this user can't read,
// gets no copy, and the write goes on as before.
class KeptCopy {
 public:
  explicit KeptCopy(const Place* place) : place_(place) {}
  ~KeptCopy() {
    if (!name_.empty() && !kept_) unlinkat(place_->folder.get(), name_.c_str(), 0);
  }
  KeptCopy(const KeptCopy&) = delete;
  KeptCopy& operator=(const KeptCopy&) = delete;

  // Nothing when the copy is made or can't be had here; a failure (no room, no inode, an I/O
  // error) ends the save with the old file untouched.
  Failure Make(const struct stat& info) {
    if (place_ == nullptr) return std::nullopt;
    const int folder = place_->folder.get();
    FileDescriptor from(
        openat(folder, place_->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (from.get() < 0 || fstat(from.get(), &opened) != 0 || !SameFile(opened, info))
      return std::nullopt;
    FileDescriptor to;
    for (int attempt = 0; attempt < 100 && to.get() < 0; ++attempt) {
      const auto name = CopyName(place_->name);
      if (!name) return CreateFailure(errno);
      to.Reset(openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600));
      if (to.get() >= 0) {
        name_ = *name;
      } else if (errno != EEXIST) {
        return CannotCreateHere(errno) ? std::nullopt : CreateFailure(errno);
      }
    }
    if (to.get() < 0) return CreateFailure(EEXIST);
    std::vector<char> buffer(std::size_t{64} << 10);
    for (off_t offset = 0;;) {
      const ssize_t got = pread(from.get(), buffer.data(), buffer.size(), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return WriteFailure(errno);
      if (got == 0) break;
      if (const int error = WriteAll(to.get(), {buffer.data(), static_cast<std::size_t>(got)});
          error != 0)
        return WriteFailure(error);
      offset += got;
    }
    if (fsync(to.get()) != 0 || to.Close() != 0) return WriteFailure(errno);
    FlushFolder(*place_);
    return std::nullopt;
  }

  // Keeps the copy and names it in `failure`.
  Failure Keep(Failure failure) {
    if (name_.empty() || !failure) return failure;
    kept_ = true;
    failure->keptCopy =
        (place_->folderPath == "/" ? std::string() : place_->folderPath) + "/" + name_;
    return failure;
  }

 private:
  const Place* place_;  // non-owning; null where no folder could be trusted
  std::string name_;
  bool kept_ = false;
};

// Once the room is reserved, nothing has changed yet: the old content is copied then, so that
// a full disk still fails before the copy costs anything, and from the first byte written a
// failure keeps the copy and names it.
Failure WriteInPlace(int fd, const struct stat& info, const Content& content, const Place* place) {
  if (auto failure = ReserveRoom(fd, info, content.size())) return failure;
  KeptCopy copy(info.st_size > 0 ? place : nullptr);
  if (auto failure = copy.Make(info)) {
    // Gives back the room reserved past the end, as a failed reservation does; nothing changed.
    if (ftruncate(fd, info.st_size) != 0) {
    }
    return failure;
  }
  if (const int error = WriteContent(fd, content); error != 0)
    return copy.Keep(WriteFailure(error));
  if (ftruncate(fd, static_cast<off_t>(content.size())) != 0) return copy.Keep(WriteFailure(errno));
  if (fsync(fd) != 0) return copy.Keep(WriteFailure(errno));
  return std::nullopt;
}

// A device, FIFO or socket can't be replaced by a rename without destroying it: those are
// written as they are, as any program writing to them would. The descriptor is non-blocking,
// so that with a limit a reader that stops taking data ends the write instead of holding it.
Failure WriteToStream(int fd, const Content& content, StreamStallLimit stallLimit) {
  if (!stallLimit) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return WriteFailure(errno);
    if (const int error = WriteContent(fd, content); error != 0) return WriteFailure(error);
    return std::nullopt;
  }
  const auto milliseconds = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
      stallLimit->count(), 0, std::numeric_limits<int>::max()));
  for (std::string_view piece : content.pieces()) {
    while (!piece.empty()) {
      const ssize_t written = write(fd, piece.data(), piece.size());
      if (written > 0) {
        piece.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written == 0) return WriteFailure(EIO);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return WriteFailure(errno);
      pollfd ready{fd, POLLOUT, 0};
      const int polled = poll(&ready, 1, milliseconds);
      if (polled == 0) return FileReplacementFailure{Stage::kStalled, ETIMEDOUT};
      if (polled < 0 && errno != EINTR) return WriteFailure(errno);
      // Ready, or an error (the reader gone) that the next write reports as itself.
    }
  }
  return std::nullopt;
}

// What saving into an open file came to; kGone when the name no longer leads to it.
struct Saved {
  bool gone = false;
  Failure failure;
};

Saved Gone() { return {true, std::nullopt}; }
Saved Ended(Failure failure) { return {false, failure}; }

// Saves into the file the kernel opened for `path`, whatever links led there.
Saved SaveIntoOpenFile(const std::string& path, FileDescriptor& old, const Content& content,
                       StreamStallLimit stallLimit) {
  struct stat info;
  if (fstat(old.get(), &info) != 0) return Ended(CreateFailure(errno));
  if (!S_ISREG(info.st_mode)) {
    if (auto failure = WriteToStream(old.get(), content, stallLimit)) return Ended(failure);
    if (old.Close() != 0) return Ended(WriteFailure(errno));
    return Ended(std::nullopt);
  }
  const int flags = fcntl(old.get(), F_GETFL);
  if (flags < 0 || fcntl(old.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Ended(CreateFailure(errno));
  if (ExceedsFileSizeLimit(content.size())) return Ended(WriteFailure(EFBIG));

  // Stands in for an exclusive open: a second replacement of the same file (from this program
  // or any that honours advisory locks) is refused while this one runs.
  if (flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Ended(FileReplacementFailure{Stage::kLock, EWOULDBLOCK});
    return Ended(CreateFailure(errno));
  }
  // Removed or replaced since the open: writing it would write a file nobody can reach.
  if (!PathLeadsTo(path, old.get())) return Gone();

  // Another name for the same file would keep the old content after a rename.
  int placeError = 0;
  const auto place = PlaceOf(old.get(), info, path, placeError);
  if (placeError != 0) return Ended(CreateFailure(placeError));
  if (place && info.st_nlink == 1) {
    for (const Naming naming : {Naming::kUnnamed, Naming::kNamed}) {
      const Attempt attempt = ReplaceByRename(*place, old.get(), info, content, naming);
      if (attempt.result == Attempt::Result::kDone) return Ended(std::nullopt);
      if (attempt.result == Attempt::Result::kFailed) return Ended(attempt.failure);
      if (attempt.result == Attempt::Result::kWouldChangeTheFile) break;
    }
  }
  if (auto failure = WriteInPlace(old.get(), info, content, place ? &*place : nullptr))
    return Ended(failure);
  // Removed or replaced during the write: the content went where nobody finds it, so the save
  // starts over on what the name leads to now.
  if (!PathLeadsTo(path, old.get())) return Gone();
  if (old.Close() != 0) return Ended(WriteFailure(errno));
  return Ended(std::nullopt);
}

// Creates the file at `path`, which the kernel's open found missing (or a dangling link).
Attempt SaveAsNewFile(const std::string& path, const Content& content) {
  const std::string name = NameOf(path);
  if (name.empty()) return Failed(CreateFailure(EISDIR));  // "folder/"
  // The folder by the kernel's own walk, with its rules for every link on the way.
  FileDescriptor folder(open(DirectoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Failed(CreateFailure(errno));
  if (ExceedsFileSizeLimit(content.size())) return Failed(WriteFailure(EFBIG));
  const Place place{std::move(folder), name};
  for (const Naming naming : {Naming::kUnnamed, Naming::kNamed}) {
    const Attempt attempt = CreateNew(place, content, naming);
    if (attempt.result != Attempt::Result::kNoUnnamedFile) return attempt;
  }
  return Failed(CreateFailure(EOPNOTSUPP));
}

// Takes back the empty file a failed save created through a dangling link, as long as its
// name still names it and nothing has been written into it.
void RemoveEmptyFile(int fd, const std::string& path) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size != 0) return;
  int error = 0;
  if (const auto place = PlaceOf(fd, info, path, error))
    unlinkat(place->folder.get(), place->name.c_str(), 0);
}

}  // namespace

std::optional<FileReplacementFailure> ReplaceFileContent(const std::string& path,
                                                         std::string_view content,
                                                         StreamStallLimit stallLimit) {
  return ReplaceFileContent(path, ContentPieces(&content, 1), stallLimit);
}

std::optional<FileReplacementFailure> ReplaceFileContent(const std::string& path,
                                                         ContentPieces pieces,
                                                         StreamStallLimit stallLimit) {
  const Content content(pieces);
  if (path.empty()) return CreateFailure(ENOENT);
  bool madeThroughLink;  // an empty file this attempt created where a dangling link led
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    madeThroughLink = false;
    // The kernel follows the links, with its own rules for this user; opening for writing is
    // also the permission check the replacement stands for (a file the user made read-only is
    // refused, whatever its folder allows). It must not wait for a FIFO's reader: without one it
    // fails at once.
    constexpr int kOpenFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    FileDescriptor old(open(path.c_str(), kOpenFlags));
    if (old.get() < 0) {
      if (errno != ENOENT) return CreateFailure(errno);
      const Attempt created = SaveAsNewFile(path, content);
      if (created.result == Attempt::Result::kDone) return std::nullopt;
      if (created.result == Attempt::Result::kFailed) return created.failure;
      // The name is taken: a file made meanwhile, replaced as any existing one is, or a dangling
      // link. Only the kernel may follow that link, with its rule for links in sticky folders;
      // the file it creates is empty until it is replaced like any other.
      struct stat entry;
      if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) continue;
      old.Reset(open(path.c_str(), kOpenFlags | O_CREAT, 0666));
      if (old.get() < 0) return CreateFailure(errno);
      madeThroughLink = true;
    }
    const Saved saved = SaveIntoOpenFile(path, old, content, stallLimit);
    if (saved.gone) continue;
    if (saved.failure && madeThroughLink) RemoveEmptyFile(old.get(), path);
    return saved.failure;
  }
  return FileReplacementFailure{Stage::kUnstable, ESTALE};
}

}  // namespace pairloom
