// What a participant's folder holds as the console merger reports it: the message files the
// run's scan takes, the entries ending in ".txt" that the scan passes over, and the --check
// listing of every problem a run would meet.
#pragma once

#include <string>
#include <vector>

#include "archive/FolderScan.h"

namespace pairloom::cli {

enum class SkipReason { kFolder, kWrongLength, kNotDigits };

struct SkippedEntry {
  std::string name;
  SkipReason reason;
};

// The entries directly in the folder whose names end in ".txt" (letter case ignored) but which
// the scan does not take, sorted like a name list. Decided by the scan's own rules: a folder or
// a link to one, or a name that fails the valid-name rule. An unreadable folder gives none.
std::vector<SkippedEntry> ListSkippedEntries(const std::string& directory);

std::string SkipReasonText(SkipReason reason);

struct CheckReport {
  std::vector<std::string> lines;
  int messages = 0;
  int errors = 0;
  int warnings = 0;
};

// Appends the problems of one participant's folder (its Directory, ending in '/') to the
// report: each message file whose name holds no valid date and time or which cannot be read,
// as errors, and each skipped entry as a warning; in name order, each line prefixed by the
// folder and file name.
void CheckArchive(const std::string& directory, CheckReport& report);

// "messages: 7, errors: 0, warnings: 1"
std::string CheckSummaryLine(const CheckReport& report);

}  // namespace pairloom::cli
