// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/TranscriptFile.h"

#include "base/Errors.h"
#include "base/FileReplacement.h"
#include "base/OsServices.h"

namespace pairloom {
namespace {

// The lock that stands in for an exclusive open has no system description of its own that a
// user would understand ("Resource temporarily unavailable").
constexpr const char* kBeingSavedElsewhere = "The file is being saved by another program";

}  // namespace

void WriteTranscriptFile(const std::string& path, const std::string& content) {
  const auto failure = ReplaceFileContent(path, content);
  if (!failure) return;
  // The messages name the path as the caller gave it, made absolute, not the file a link led to.
  switch (failure->stage) {
    case FileReplacementFailure::Stage::kCreate:
      throw EFCreateError(ExpandFileName(path), SysErrorMessage(failure->error));
    case FileReplacementFailure::Stage::kLock:
      throw EFCreateError(ExpandFileName(path), kBeingSavedElsewhere);
    case FileReplacementFailure::Stage::kWrite:
      throw EWriteError();
  }
}

bool SaveTranscript(SaveDialog& dialog, const TranscriptView& view, const BusyHook& busy) {
  const BusyScope busyScope(busy);
  if (!dialog.Execute()) return false;
  const std::string fileName = dialog.FileName();
  WriteTranscriptFile(fileName, view.Text());
  return true;
}

}  // namespace pairloom
