// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file's whole content so that a failure never leaves an existing file damaged, and
// the file stays the file it was (its links, owner, mode, extended attributes and ACLs): the
// operating-system side of a save, with no message text of its own. The caller turns a failure
// into its own words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pairloom {

struct FileReplacementFailure {
  enum class Stage {
    kCreate,  // the file could not be created or replaced; an existing file is as it was
    kLock,    // another replacement of the same file is running; the file is as it was
    kWrite,   // writing, reserving room for or flushing the new content failed
  };
  Stage stage;
  int error;  // the errno of the failed call
};

// Creates or replaces the file at `path` with exactly `content`. A link is followed and stays;
// a device or FIFO is written in place (a FIFO without a reader fails at once). Nothing on
// success. An existing regular file is replaced in one of two ways:
// - by rename, when that keeps the file: it has one link, its folder takes a new entry, and
//   the new file can be given its owner, group, mode and extended attributes (ACLs included).
//   The content goes to a new file in the same folder (unnamed until it is complete and flushed
//   where the system offers that), which is then renamed over the old one. On any failure, or a
//   kill at any moment, the old file is left whole.
// - otherwise in place: the room for the new content is reserved first, so that a full disk or
//   a quota fails before a byte changes; then the file is overwritten from the start, cut to the
//   new length and flushed. Only an I/O error or a kill during the write leaves a mix.
// A new file appears whole or not at all. While one replacement runs, a second one of the same
// file (from this program or any that honours advisory locks) fails with Stage::kLock.
[[nodiscard]] std::optional<FileReplacementFailure> ReplaceFileContent(const std::string& path,
                                                                       std::string_view content);

}  // namespace pairloom
