// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ArchiveListing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/MessageFile.h"
#include "base/Errors.h"
#include "base/OsServices.h"

namespace pairloom::cli {
namespace {

struct NamedLine {
  std::string name;
  std::string text;
};

}  // namespace

FolderSurvey SurveyFolder(const std::string& directory) {
  FolderSurvey survey;
  survey.error = ForEachTextEntry(directory, [&survey](const TextEntry& entry) {
    const char* name = entry.Name();
    ++survey.textEntries;
    switch (KindOf(entry)) {
      case EntryKind::kMessageFile:
        survey.messages.Append(name);
        break;
      case EntryKind::kFolder:
        survey.skipped.push_back({name, SkipReason::kFolder});
        break;
      case EntryKind::kOtherName:
        survey.skipped.push_back(
            {name, std::strlen(name) != 16 ? SkipReason::kWrongLength : SkipReason::kNotDigits});
        break;
    }
    return Visit::kGoOn;
  });
  survey.messages.Sort();
  std::sort(survey.skipped.begin(), survey.skipped.end(),
            [](const SkippedEntry& a, const SkippedEntry& b) { return NameLess(a.name, b.name); });
  return survey;
}

std::string SkipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::kFolder:
      return "skipped: a folder, not a message file";
    case SkipReason::kWrongLength:
      return "skipped: not a message file name (not 16 characters long)";
    case SkipReason::kNotDigits:
      return "skipped: not a message file name (not twelve digits before \".txt\")";
  }
  return {};
}

std::string CannotReadFolderMessage(const std::string& folder, int error) {
  return "cannot read folder \"" + folder + "\": " + SysErrorMessage(error);
}

void CheckArchive(const std::string& folder, const std::string& directory,
                  const FolderSurvey& survey, const CheckEncodings& encodings,
                  CheckReport& report) {
  std::vector<NamedLine> lines;
  if (survey.error != 0)
    lines.push_back({"", directory + ": error: " + CannotReadFolderMessage(folder, survey.error)});

  const MessageNameList& messages = survey.messages;
  report.messages += static_cast<int>(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string name(messages[i]);
    const std::string prefix = directory + name + ": error: ";
    try {
      FileNameToDateTime(name);
    } catch (const Exception& e) {
      lines.push_back({name, prefix + CompleteErrorMessage(e.Message())});
    }
    // Read like a run would, even after a bad name, so that every problem of the file shows.
    try {
      std::string text = ReadMessageText(directory + name);
      ConvertText(text, encodings.archive, encodings.transcript, Unmappable::kRefuse);
    } catch (const Exception& e) {
      lines.push_back({name, prefix + CompleteErrorMessage(e.Message())});
    }
  }
  report.errors += static_cast<int>(lines.size());

  for (const SkippedEntry& entry : survey.skipped) {
    lines.push_back(
        {entry.name, directory + entry.name + ": warning: " + SkipReasonText(entry.reason)});
    ++report.warnings;
  }

  std::stable_sort(lines.begin(), lines.end(),
                   [](const NamedLine& a, const NamedLine& b) { return NameLess(a.name, b.name); });
  for (NamedLine& line : lines) report.lines.push_back(std::move(line.text));
}

std::string CheckSummaryLine(const CheckReport& report) {
  return "messages: " + std::to_string(report.messages) +
         ", errors: " + std::to_string(report.errors) +
         ", warnings: " + std::to_string(report.warnings);
}

}  // namespace pairloom::cli
