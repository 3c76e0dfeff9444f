// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/TranscriptFile.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/Errors.h"
#include "base/OsServices.h"

namespace pairloom {
namespace {

// The lock that stands in for an exclusive open has no system description of its own that a
// user would understand ("Resource temporarily unavailable").
constexpr const char* kBeingSavedElsewhere = "The file is being saved by another program";
constexpr const char* kKeptChanging = "The file kept being removed or replaced while it was saved";

// How often the waiting thread lets its caller's events through.
constexpr std::chrono::milliseconds kPumpInterval(20);

std::string StalledReaderDescription(StreamStallLimit stallLimit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      stallLimit.value_or(std::chrono::milliseconds(0)));
  return "Nothing was read from it for " + std::to_string(seconds.count()) +
         (seconds.count() == 1 ? " second" : " seconds");
}

// Runs the write on a worker thread and pumps until it has ended; its failure is thrown here.
void WriteWhilePumping(const std::string& path, const std::string& content,
                       const SaveWaiting& waiting) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  {
    // Joined on every way out of this block, a throwing pump included.
    const std::jthread worker([&] {
      try {
        WriteTranscriptFile(path, content, waiting.stallLimit);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      done = true;
      ended.notify_one();
    });
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (ended.wait_for(lock, kPumpInterval, [&] { return done; })) break;
      }
      waiting.pump();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void WriteTranscriptFile(const std::string& path, std::string_view content,
                         StreamStallLimit stallLimit) {
  WriteTranscriptFile(path, ContentPieces(&content, 1), stallLimit);
}

void WriteTranscriptFile(const std::string& path, ContentPieces content,
                         StreamStallLimit stallLimit) {
  const auto failure = ReplaceFileContent(path, content, stallLimit);
  if (!failure) return;
  // The messages name the path as the caller gave it, made absolute, not the file a link led to.
  switch (failure->stage) {
    case FileReplacementFailure::Stage::kCreate:
      throw EFCreateError(ExpandFileName(path), SysErrorMessage(failure->error));
    case FileReplacementFailure::Stage::kLock:
      throw EFCreateError(ExpandFileName(path), kBeingSavedElsewhere);
    case FileReplacementFailure::Stage::kUnstable:
      throw EFCreateError(ExpandFileName(path), kKeptChanging);
    case FileReplacementFailure::Stage::kStalled:
      throw EWriteError(ExpandFileName(path), StalledReaderDescription(stallLimit));
    case FileReplacementFailure::Stage::kWrite:
      // Only a stream's reader can leave; which stream it was, only the name tells.
      if (failure->error == EPIPE) throw EWriteError(ExpandFileName(path), SysErrorMessage(EPIPE));
      if (!failure->keptCopy.empty())
        throw EWriteError(failure->error, ExpandFileName(failure->keptCopy));
      throw EWriteError(failure->error);
  }
}

bool SaveTranscript(SaveDialog& dialog, const TranscriptView& view, const BusyHook& busy,
                    const SaveWaiting& waiting) {
  const BusyScope busyScope(busy);
  if (!dialog.Execute(view.HasCharactersOutsideCp1251())) return false;
  const std::string fileName = dialog.FileName();
  const std::string text = dialog.Encoding() == TextEncoding::kUtf8 ? view.TextUtf8() : view.Text();
  if (waiting.pump)
    WriteWhilePumping(fileName, text, waiting);
  else
    WriteTranscriptFile(fileName, text, waiting.stallLimit);
  return true;
}

}  // namespace pairloom
