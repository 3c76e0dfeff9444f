// SPDX-License-Identifier: GPL-3.0-or-later
// What a run tells with --summary, on standard error after the transcript: each side's source
// with what was counted, left out and paired away, then the transcript's span and day groups.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/DateTime.h"
#include "transcript/ExportOpening.h"
#include "transcript/RunAssembly.h"

namespace pairloom::cli {

struct CommandLine;

// A run of two folders.
struct RunSummary {
  std::string leadDirectory;
  std::string followerDirectory;
  int leadMessages = 0;
  int followerMessages = 0;
  int leadSkipped = 0;
  int followerSkipped = 0;
  // Messages --keep-going left out; shown only with it.
  std::optional<int> leadLeftOut;
  std::optional<int> followerLeftOut;
  std::optional<MessageTime> first;
  std::optional<MessageTime> last;
  int dayGroups = 0;
};

std::string FormatSummary(const RunSummary& summary);

// What a run with an export made, by side where it counts them.
struct TranscriptFigures {
  std::optional<MessageTime> first;
  std::optional<MessageTime> last;
  int dayGroups = 0;
  int leftOut[2] = {0, 0};  // shown only with --keep-going
};

// A side's folder as surveyed: its messages and the .txt entries it skipped.
struct FolderFigures {
  std::size_t messages = 0;
  std::size_t skipped = 0;
};

std::string FormatSourcesSummary(const CommandLine& commandLine, const FolderFigures (&folders)[2],
                                 const std::optional<OpenedExport> (&exports)[2],
                                 const PairingFigures& pairing, const TranscriptFigures& made);

// "05.03.2008 14:07".
std::string FormatTimeStamp(MessageTime t);

}  // namespace pairloom::cli
