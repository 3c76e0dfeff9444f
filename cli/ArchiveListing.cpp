// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ArchiveListing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/MessageFile.h"
#include "base/DateTime.h"
#include "base/Errors.h"
#include "base/OsServices.h"
#include "cli/QuotedName.h"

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

std::string SkippedEntryLine(const std::string& directory, const SkippedEntry& entry) {
  const char* why = "";
  switch (entry.reason) {
    case SkipReason::kFolder:
      why = "a folder, not a message file";
      break;
    case SkipReason::kWrongLength:
      why = "not a message file name (not 16 characters long)";
      break;
    case SkipReason::kNotDigits:
      why = "not a message file name (not twelve digits before \".txt\")";
      break;
  }
  return Quoted(directory + entry.name) + ": warning: skipped: " + why;
}

std::string CannotReadFolderMessage(const std::string& folder, int error) {
  return "cannot read folder " + Quoted(folder) + ": " + SysErrorMessage(error);
}

std::string DateProblemNote(std::string_view name) {
  if (!IsMessageFileName(name)) return {};
  const auto field = [name](std::size_t from, std::size_t length) {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) value = value * 10 + (name[i] - '0');
    return value;
  };
  const auto digits = [name](std::size_t from, std::size_t length) {
    return std::string(name.substr(from, length));
  };
  const int year = field(0, 4);
  const int month = field(4, 2);
  const int day = field(6, 2);
  std::string wrong;
  if (year < 1)
    wrong = "the year is 0000, not 0001 to 9999";
  else if (month < 1 || month > 12)
    wrong = "the month is " + digits(4, 2) + ", not 01 to 12";
  else if (day < 1 || day > DaysInMonth(year, month))
    wrong = "the day is " + digits(6, 2) + ", not 01 to " +
            std::to_string(DaysInMonth(year, month)) + " as month " + digits(4, 2) + " of " +
            digits(0, 4) + " has";
  else if (field(8, 2) > 23)
    wrong = "the hour is " + digits(8, 2) + ", not 00 to 23";
  else if (field(10, 2) > 59)
    wrong = "the minute is " + digits(10, 2) + ", not 00 to 59";
  else
    return {};
  return "a message file is named YYYYMMDDHHNN.txt (year, month, day, hour, minute); here " + wrong;
}

void CheckArchive(const std::string& folder, const std::string& directory,
                  const FolderSurvey& survey, const CheckOptions& options, CheckReport& report) {
  std::vector<NamedLine> lines;
  const auto error = [&](const std::string& name, const std::string& text) {
    lines.push_back({name, Quoted(directory + name) + ": error: " + text});
    ++report.errors;
  };
  const auto warning = [&](const std::string& name, const std::string& text) {
    if (!options.quiet) lines.push_back({name, text});
    ++report.warnings;
  };
  if (survey.error != 0) {
    error("", CannotReadFolderMessage(folder, survey.error));
    ++report.unreadableFolders;
  }

  const MessageNameList& messages = survey.messages;
  report.messages += static_cast<int>(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string name(messages[i]);
    const std::string file = Quoted(directory + name);
    try {
      FileNameToDateTime(name);
    } catch (const Exception& e) {
      error(name, CompleteErrorMessage(e.Message()));
      lines.push_back({name, file + ": note: " + DateProblemNote(name)});
    }
    // Read like a run would, even after a bad name, so that every problem of the file shows.
    try {
      std::string text = ReadMessageText(directory + name);
      if (options.archive == TextEncoding::kWindows1251 && LooksLikeUtf8Letters(text))
        warning(name, file +
                          ": warning: valid UTF-8 in a Windows-1251 archive; it would come out "
                          "garbled (try --archive-encoding=utf-8)");
      const std::size_t replaced =
          ConvertText(text, options.archive, options.transcript, options.unmappable);
      if (replaced > 0)
        warning(name, file + ": warning: " + std::to_string(replaced) +
                          (replaced == 1 ? " character" : " characters") +
                          " that Windows-1251 lacks would be written as \"?\"");
    } catch (const Exception& e) {
      error(name, CompleteErrorMessage(e.Message()));
    }
  }

  for (const SkippedEntry& entry : survey.skipped)
    warning(entry.name, SkippedEntryLine(directory, entry));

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
