// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file's whole content so that a failure never leaves an existing file damaged: the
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
    kWrite,   // writing or flushing the new content failed
  };
  Stage stage;
  int error;  // the errno of the failed call
};

// Creates or replaces the file at `path` with exactly `content`. The bytes go to a temporary
// file beside the target, are flushed, and only then renamed over it. A link is followed and
// stays; a replaced file keeps its permission bits, and its owner when the calling user may keep
// it so; a device or FIFO is written in place (a FIFO without a reader fails at once). A second
// replacement of the same file is refused while one runs. Nothing on success.
[[nodiscard]] std::optional<FileReplacementFailure> ReplaceFileContent(const std::string& path,
                                                                       std::string_view content);

}  // namespace pairloom
