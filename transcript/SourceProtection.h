// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule that keeps a run's output off its own sources: an output that is an export the
// run reads, one of a source folder's message files (by any name or link), the folder itself,
// or a name a source folder would list as a message, is refused before anything is written.
// Both front ends ask here and word the refusal themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pairloom {

// A file or folder a run reads, as the front end names it: an export's file (with the
// write-ahead log a database may have beside it), a folder of message files, or an export that
// is a folder (a phone's backup), every file of which is the export's.
struct RunSource {
  enum class Kind { kExport, kFolder, kExportFolder };
  Kind kind;
  std::string path;
};

// How an output meets a source.
enum class SourceOverlap {
  kIsTheExport,      // the very file of an export (a link or another hard link included)
  kIsTheFolder,      // the source folder itself
  kIsAMessageFile,   // a file the folder lists as a message, by whatever name it is reached
  kWouldBeAMessage,  // not there yet, but the folder would list it as a message next time
  kInsideTheExport,  // a file of an export that is a folder
};

struct SourceHit {
  std::size_t source;  // index into the sources asked about
  SourceOverlap overlap;
};

// Which source writing to `output` would destroy, the first in `sources` order; nullopt when
// none. Links are followed as a save follows them (a dangling link by where it leads), and
// files are compared by device and inode, so a relative path, /proc/self/cwd or a hard link
// elsewhere is found too. Takes one stat per export and, when the output exists, one listing
// of each source folder; a source that can't be looked at is taken to hold nothing.
std::optional<SourceHit> FindSourceAt(const std::string& output,
                                      const std::vector<RunSource>& sources);

// The same for an open descriptor (standard output redirected into a file); only a regular
// file or a directory can be a source.
std::optional<SourceHit> FindSourceOpenAs(int fd, const std::vector<RunSource>& sources);

}  // namespace pairloom
