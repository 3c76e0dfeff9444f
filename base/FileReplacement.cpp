// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileReplacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Removes the temporary file unless the replacement went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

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

Failure WriteContent(int fd, std::string_view content) {
  const int error = WriteAll(fd, content);
  if (error != 0) return WriteFailure(error);
  return std::nullopt;
}

mode_t DefaultCreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A device, FIFO or socket can't be replaced by a rename without destroying it: those are
// written in place, as any program writing to them would. The open must not wait for a FIFO's
// reader (it fails at once without one); the writes then block as for any file.
Failure WriteInPlace(const std::string& path, std::string_view content) {
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return CreateFailure(errno);
  const int flags = fcntl(file.get(), F_GETFL);
  if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return CreateFailure(errno);
  if (auto failure = WriteContent(file.get(), content)) return failure;
  if (file.Close() != 0) return WriteFailure(errno);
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
  if (exists && !S_ISREG(existing.st_mode)) return WriteInPlace(target, content);
  // The rename could replace a file the user made read-only; the open it stands for could not.
  if (exists && access(target.c_str(), W_OK) != 0) return CreateFailure(errno);

  // Stands in for an exclusive open: a second replacement of the same file (from this program
  // or any that honours advisory locks) is refused while this one runs.
  FileDescriptor lock;
  if (exists) {
    lock.Reset(open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (lock.get() >= 0 && flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      return CreateFailure(errno == EWOULDBLOCK ? EWOULDBLOCK : errno);
    }
  }

  // Hidden, beside the target, so that the rename stays within one file system. The name is
  // shortened so that a target whose own name is near the limit can still be replaced.
  const auto slash = target.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  constexpr std::size_t kTemporaryNameRoom = 200;  // of NAME_MAX (255), with ".", ".XXXXXX"
  std::string pattern =
      target.substr(0, nameStart) + "." + target.substr(nameStart, kTemporaryNameRoom) + ".XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return CreateFailure(errno);
  TemporaryFile temporary(pattern);
  FileDescriptor file(fd);

  // Before fchmod, which a change of owner would undo.
  if (exists && fchown(file.get(), existing.st_uid, existing.st_gid) != 0) {
    // Only root may hand a file to another owner; for anyone else the replaced file becomes
    // theirs, as a file they had written anew would. No reason to fail the replacement.
  }
  if (fchmod(file.get(), exists ? (existing.st_mode & 07777) : DefaultCreationMode()) != 0)
    return CreateFailure(errno);
  if (!content.empty()) {
    if (auto failure = WriteContent(file.get(), content)) return failure;
  }
  if (fsync(file.get()) != 0) return WriteFailure(errno);
  if (file.Close() != 0) return WriteFailure(errno);

  if (rename(temporary.path().c_str(), target.c_str()) != 0) return CreateFailure(errno);
  temporary.Keep();

  // Makes the rename itself durable; a failure here leaves a complete file either way.
  FileDescriptor directory(open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) fsync(directory.get());
  return std::nullopt;
}

}  // namespace pairloom
