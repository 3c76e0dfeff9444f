// SPDX-License-Identifier: GPL-3.0-or-later
// What a participant's folder holds as the console merger reports it: the message files the
// run's scan takes, the entries ending in ".txt" that the scan passes over, and the --check
// listing of every problem a run would meet.
#pragma once

#include <string>
#include <vector>

#include "archive/FolderScan.h"
#include "cli/TextEncoding.h"

namespace pairloom::cli {

enum class SkipReason { kFolder, kWrongLength, kNotDigits };

struct SkippedEntry {
  std::string name;
  SkipReason reason;
};

// One look at a folder through the scan's own enumeration and rules.
struct FolderSurvey {
  int error = 0;                      // 0, or why the folder could not be listed (whole)
  int textEntries = 0;                // everything named *.txt, of any kind
  MessageNameList messages;           // what the run's scan takes, sorted
  std::vector<SkippedEntry> skipped;  // the other *.txt entries, sorted like a name list
};

// `directory` is the folder ending in '/', as the run's scan reads it.
FolderSurvey SurveyFolder(const std::string& directory);

std::string SkipReasonText(SkipReason reason);

// "cannot read folder "FOLDER": <system description>"
std::string CannotReadFolderMessage(const std::string& folder, int error);

struct CheckReport {
  std::vector<std::string> lines;
  int messages = 0;
  int errors = 0;
  int warnings = 0;
};

// What the check reads texts as, and writes them in.
struct CheckEncodings {
  Encoding archive = Encoding::kWindows1251;
  Encoding transcript = Encoding::kWindows1251;
};

// Appends the problems of one participant's folder (`folder` as given, `directory` the same
// ending in '/') to the report: a folder that cannot be listed, each message file whose name
// holds no valid date and time, cannot be read or is not valid in the encodings, as errors, and
// each skipped entry as a warning; in name order, each line prefixed by the folder and file
// name.
void CheckArchive(const std::string& folder, const std::string& directory,
                  const FolderSurvey& survey, const CheckEncodings& encodings, CheckReport& report);

// "messages: 7, errors: 0, warnings: 1"
std::string CheckSummaryLine(const CheckReport& report);

}  // namespace pairloom::cli
