// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Russian words for the failures the core raises in English: an export that can't
// be opened, listed or read, and a folder that can't be listed. The core keeps its English for
// the console; the window words each failure here, from the parts the failure carries (file,
// line, column, the system's or parser's own words), in one place.
#pragma once

#include <QString>
#include <exception>

#include "exports/Export.h"

namespace pairloom {

// Whether the words name the file: the error box does, the source line under the file's own
// edit does not.
enum class FileNamed { kYes, kNo };

// An export's failure in Russian; the English message only where the failure carries no kind.
QString ExportFailureWords(const EExportError& failure, FileNamed named = FileNamed::kYes);

// Any failure as the window tells it: the core's export and folder failures in Russian, the
// others by their message (in the locale's encoding), without the error box's full stop.
QString FailureWords(const std::exception& failure);

}  // namespace pairloom
