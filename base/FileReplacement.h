// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file's whole content so that a failure never leaves an existing file damaged, and
// the file stays the file it was: the operating-system side of a save, with no message text of
// its own. The caller turns a failure into its own words. What it guarantees, case by case, is
// written once, in docs/reliability.md ("Saving").
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pairloom {

struct FileReplacementFailure {
  enum class Stage {
    kCreate,    // the file could not be created or replaced; an existing file is as it was
    kLock,      // another replacement of the same file is running; the file is as it was
    kWrite,     // writing, reserving room for or flushing the new content failed
    kUnstable,  // the name kept being removed or replaced under the save; nothing was published
    kStalled,   // a FIFO, socket or terminal took no byte within the stall limit
  };
  Stage stage;
  int error;  // the errno of the failed call
  // Where the old content lies whole, when a write in place failed after it may have changed
  // the file: a copy beside it, made before the write. Empty otherwise.
  std::string keptCopy = {};
};

// How long a FIFO, socket or terminal may go without taking a byte before the write gives up
// with ETIMEDOUT; nullopt waits as long as the reader does, as any program writing to a pipe.
using StreamStallLimit = std::optional<std::chrono::milliseconds>;

// Creates or replaces the file at `path` with exactly `content`; nothing on success. Links are
// followed by the kernel's own open, with its rules for this user (a planted link it refuses
// fails with its EACCES), and the link stays; a device, FIFO or socket is written as it is.
// A regular file is replaced by rename where that keeps its identity, otherwise written in
// place after reserving the room, its old content copied beside it first where the folder
// takes the copy; the save ends with `path` naming the file it wrote.
[[nodiscard]] std::optional<FileReplacementFailure> ReplaceFileContent(
    const std::string& path, std::string_view content, StreamStallLimit stallLimit = std::nullopt);

// A content in pieces, written one after another: the same as their concatenation.
using ContentPieces = std::span<const std::string_view>;
[[nodiscard]] std::optional<FileReplacementFailure> ReplaceFileContent(
    const std::string& path, ContentPieces content, StreamStallLimit stallLimit = std::nullopt);

}  // namespace pairloom
