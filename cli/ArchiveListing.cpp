#include "cli/ArchiveListing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/MessageFile.h"
#include "base/Errors.h"

namespace pairloom::cli {
namespace {

struct NamedLine {
  std::string name;
  std::string text;
};

}  // namespace

std::vector<SkippedEntry> ListSkippedEntries(const std::string& directory) {
  std::vector<SkippedEntry> skipped;
  ForEachTextEntry(directory, [&skipped](const TextEntry& entry) {
    const char* name = entry.Name();
    switch (KindOf(entry)) {
      case EntryKind::kFolder:
        skipped.push_back({name, SkipReason::kFolder});
        break;
      case EntryKind::kOtherName:
        skipped.push_back(
            {name, std::strlen(name) != 16 ? SkipReason::kWrongLength : SkipReason::kNotDigits});
        break;
      case EntryKind::kMessageFile:
        break;
    }
    return Visit::kGoOn;
  });
  std::sort(skipped.begin(), skipped.end(),
            [](const SkippedEntry& a, const SkippedEntry& b) { return NameLess(a.name, b.name); });
  return skipped;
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

void CheckArchive(const std::string& directory, CheckReport& report) {
  std::vector<NamedLine> lines;

  MessageNameList messages;
  CollectMessageFiles(directory, messages);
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
      ReadMessageText(directory + name);
    } catch (const Exception& e) {
      lines.push_back({name, prefix + CompleteErrorMessage(e.Message())});
    }
  }
  report.errors += static_cast<int>(lines.size());

  for (SkippedEntry& entry : ListSkippedEntries(directory)) {
    std::string text = directory + entry.name + ": warning: " + SkipReasonText(entry.reason);
    lines.push_back({std::move(entry.name), std::move(text)});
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
