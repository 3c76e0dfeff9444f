// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/SourceProtection.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "archive/FolderScan.h"
#include "archive/MessageFile.h"
#include "base/PosixFile.h"

namespace pairloom {
namespace {

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name the folder scan lists as a message file, whatever it holds: "*.txt" in any letter
// case and the valid-name rule.
bool WouldBeListed(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".txt") == 0 &&
         IsMessageFileName(name);
}

// Where a save to the missing `path` creates its file: a dangling link is followed by the
// kernel's own O_CREAT open, so its target is where the file appears.
std::string WhereCreated(std::string path) {
  for (int link = 0; link < kMaxLinks; ++link) {
    struct stat entry;
    if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return path;
    const std::string next(target, static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
  }
  return path;
}

// Whether one of the folder's message entries leads to `file`. The listing's inode spares a
// stat for every plain entry but the one that may be it; a link or an unknown kind is asked.
bool FolderListsFile(const std::string& folder, const struct stat& file) {
  bool found = false;
  ForEachTextEntry(folder, [&](const TextEntry& entry) {
    if (KindOf(entry) != EntryKind::kMessageFile) return Visit::kGoOn;
    found = entry.LeadsTo(file);
    return found ? Visit::kStop : Visit::kGoOn;
  });
  return found;
}

// Whether the file at `path` stands somewhere below the folder `folder`, its links followed.
bool IsWithin(const std::string& path, const struct stat& folder) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  for (std::string at = DirectoryOf(resolved);; at = DirectoryOf(at)) {
    struct stat info;
    if (stat(at.c_str(), &info) == 0 && SameFile(info, folder)) return true;
    if (at == "/") return false;
  }
}

// `outputPath` is null for a descriptor, whose place in the tree is not asked.
std::optional<SourceHit> FindExistingSource(const struct stat& output,
                                            const std::vector<RunSource>& sources,
                                            const std::string* outputPath) {
  // A FIFO, device or socket is written as it is; it can be no one's only copy of anything.
  if (!S_ISREG(output.st_mode) && !S_ISDIR(output.st_mode)) return std::nullopt;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const RunSource& source = sources[i];
    struct stat info;
    if (stat(source.path.c_str(), &info) != 0) continue;
    if (source.kind == RunSource::Kind::kExport) {
      struct stat log;
      if (SameFile(info, output) ||
          (stat((source.path + "-wal").c_str(), &log) == 0 && SameFile(log, output)))
        return SourceHit{i, SourceOverlap::kIsTheExport};
      continue;
    }
    if (source.kind == RunSource::Kind::kExportFolder) {
      if (SameFile(info, output)) return SourceHit{i, SourceOverlap::kIsTheExport};
      if (S_ISREG(output.st_mode) && outputPath != nullptr && IsWithin(*outputPath, info))
        return SourceHit{i, SourceOverlap::kInsideTheExport};
      continue;
    }
    if (SameFile(info, output)) return SourceHit{i, SourceOverlap::kIsTheFolder};
    if (S_ISREG(output.st_mode) && S_ISDIR(info.st_mode) && FolderListsFile(source.path, output))
      return SourceHit{i, SourceOverlap::kIsAMessageFile};
  }
  return std::nullopt;
}

}  // namespace

std::optional<SourceHit> FindSourceAt(const std::string& output,
                                      const std::vector<RunSource>& sources) {
  struct stat info;
  if (stat(output.c_str(), &info) == 0) return FindExistingSource(info, sources, &output);
  if (errno != ENOENT) return std::nullopt;  // the save fails on it by itself
  const std::string created = WhereCreated(output);
  const std::string name = NameOf(created);
  if (!WouldBeListed(name)) return std::nullopt;
  struct stat folder;
  if (stat(DirectoryOf(created).c_str(), &folder) != 0) return std::nullopt;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    struct stat source;
    if (sources[i].kind == RunSource::Kind::kFolder &&
        stat(sources[i].path.c_str(), &source) == 0 && SameFile(source, folder))
      return SourceHit{i, SourceOverlap::kWouldBeAMessage};
  }
  return std::nullopt;
}

std::optional<SourceHit> FindSourceOpenAs(int fd, const std::vector<RunSource>& sources) {
  struct stat info;
  if (fstat(fd, &info) != 0) return std::nullopt;
  return FindExistingSource(info, sources, nullptr);
}

}  // namespace pairloom
