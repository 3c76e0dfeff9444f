// SPDX-License-Identifier: GPL-3.0-or-later
// What a participant's folder holds as the console merger reports it: the message files the
// run's scan takes, the entries ending in ".txt" (letter case ignored) that the scan passes
// over, and the --check listing of every problem a run would meet. Every file or folder name
// in these lines is quoted the one way, `Quoted` (cli/QuotedName.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/FolderScan.h"
#include "base/TextConversion.h"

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

// "'DIRECTORY/NAME': warning: skipped: a folder, not a message file", and so on.
std::string SkippedEntryLine(const std::string& directory, const SkippedEntry& entry);

// "cannot read folder 'FOLDER': <system description>"
std::string CannotReadFolderMessage(const std::string& folder, int error);

// For a message file name whose date and time are invalid: what such a name is and what is
// wrong with this one ("a message file is named YYYYMMDDHHNN.txt; here the month is 13, not
// 01 to 12"). Empty for a name that holds a valid date and time.
std::string DateProblemNote(std::string_view name);

struct CheckReport {
  std::vector<std::string> lines;
  int messages = 0;
  int errors = 0;
  int warnings = 0;
  int unreadableFolders = 0;
};

// What the check reads texts as, writes them in, and how it reports.
struct CheckOptions {
  TextEncoding archive = TextEncoding::kWindows1251;
  TextEncoding transcript = TextEncoding::kWindows1251;
  // --force: a character the transcript's encoding lacks is a warning, not an error.
  Unmappable unmappable = Unmappable::kRefuse;
  // --quiet: warnings are counted but not listed.
  bool quiet = false;
};

// Appends the problems of one participant's folder (`folder` as given, `directory` the same
// ending in '/') to the report: a folder that cannot be listed, each message file whose name
// holds no valid date and time, cannot be read or is not valid in the encodings, as errors;
// each skipped entry and each Windows-1251 text that reads as UTF-8 as a warning; in name
// order, each line beginning with the quoted folder and file name.
void CheckArchive(const std::string& folder, const std::string& directory,
                  const FolderSurvey& survey, const CheckOptions& options, CheckReport& report);

// "messages: 7, errors: 0, warnings: 1"
std::string CheckSummaryLine(const CheckReport& report);

}  // namespace pairloom::cli
