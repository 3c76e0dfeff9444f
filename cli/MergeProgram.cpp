#include "cli/MergeProgram.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

#include "archive/FolderScan.h"
#include "archive/MessageFile.h"
#include "base/Errors.h"
#include "base/OsServices.h"
#include "base/PosixFile.h"
#include "cli/ArchiveListing.h"
#include "cli/CommandLine.h"
#include "cli/ProgressBar.h"
#include "cli/TranscriptBuffer.h"
#include "transcript/TranscriptFile.h"

namespace pairloom::cli {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Standard output carries the program's product; failing to deliver it fails the program.
void WriteToStdout(std::string_view data) {
  const int error = WriteAll(kStdout, data);
  if (error != 0) throw Exception("Cannot write to standard output. " + SysErrorMessage(error));
}

void ReportFailure(const std::string& message) {
  WriteAll(kStderr, "pairloom-merge: " + CompleteErrorMessage(message) + "\n");
}

class FolderParticipant final : public ParticipantSource {
 public:
  FolderParticipant(std::string name, std::string directory)
      : name_(std::move(name)), directory_(std::move(directory)) {}
  std::string PersonName() const override { return name_; }
  std::string Directory() const override { return directory_; }

 private:
  std::string name_;
  std::string directory_;
};

// Learns the run's size from the builder before the first line arrives, and reserves for it.
class RunProgress final : public ProgressBar {
 public:
  RunProgress(TranscriptBuffer& buffer, std::size_t longestName)
      : ProgressBar(kStderr, DrawingFor(kStderr)), buffer_(buffer), longestName_(longestName) {}
  void SetMaxValue(int value) override {
    ProgressBar::SetMaxValue(value);
    buffer_.ReserveForMessages(value, longestName_);
  }

 private:
  TranscriptBuffer& buffer_;  // borrowed for the run
  std::size_t longestName_;
};

std::string FormatTimeStamp(TDateTime t) {
  const DateTimeFields f = DecodeDateTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", f.day, f.month, f.year, f.hour,
                f.minute);
  return text;
}

// Figures of the folders as they stand after the run: names only, no message is read again.
RunSummary SummariseRun(const std::string& leadDirectory, const std::string& followerDirectory,
                        const TranscriptBuffer& buffer) {
  RunSummary summary;
  summary.leadDirectory = leadDirectory;
  summary.followerDirectory = followerDirectory;
  MessageNameList lead;
  MessageNameList follower;
  CollectMessageFiles(leadDirectory, lead);
  CollectMessageFiles(followerDirectory, follower);
  summary.leadMessages = static_cast<int>(lead.size());
  summary.followerMessages = static_cast<int>(follower.size());
  summary.leadSkipped = static_cast<int>(ListSkippedEntries(leadDirectory).size());
  summary.followerSkipped = static_cast<int>(ListSkippedEntries(followerDirectory).size());
  summary.dayGroups = buffer.DayGroups();
  // Each list is in time order, so its ends are its extremes. A name that changed since the run
  // and no longer decodes leaves that figure out rather than failing a finished run.
  for (const MessageNameList* list : {&lead, &follower}) {
    if (list->empty()) continue;
    try {
      const TDateTime first = FileNameToDateTime(list->front());
      const TDateTime last = FileNameToDateTime(list->back());
      summary.first = summary.first ? std::min(*summary.first, first) : first;
      summary.last = summary.last ? std::max(*summary.last, last) : last;
    } catch (const EConvertError&) {
    }
  }
  return summary;
}

// Runs `body`, turning any failure into its one line on standard error and exit status 1.
template <class Body>
int ReportingFailures(Body body) {
  try {
    return body();
  } catch (const Exception& e) {
    ReportFailure(e.Message());
  } catch (const std::bad_alloc&) {
    ReportFailure("Out of memory");
  }
  return kExitFailure;
}

int RunMerge(const CommandLine& commandLine) {
  const FolderParticipant lead(commandLine.leadName, WithTrailingSeparator(commandLine.leadFolder));
  const FolderParticipant follower(commandLine.followerName,
                                   WithTrailingSeparator(commandLine.followerFolder));
  return ReportingFailures([&] {
    TranscriptBuffer buffer;
    RunProgress progress(buffer,
                         std::max(commandLine.leadName.size(), commandLine.followerName.size()));
    BuildTranscript(lead, follower, buffer, progress, nullptr);
    std::string summaryText;
    if (commandLine.summary)
      summaryText = FormatSummary(SummariseRun(lead.Directory(), follower.Directory(), buffer));
    if (commandLine.hasOutput)
      WriteTranscriptFile(commandLine.outputPath, buffer.Text());
    else
      WriteToStdout(buffer.Text());
    if (!summaryText.empty()) WriteAll(kStderr, summaryText);
    return kExitSuccess;
  });
}

int RunCheck(const CommandLine& commandLine) {
  return ReportingFailures([&] {
    CheckReport report;
    CheckArchive(WithTrailingSeparator(commandLine.leadFolder), report);
    CheckArchive(WithTrailingSeparator(commandLine.followerFolder), report);
    std::string text;
    for (const std::string& line : report.lines) text += line + "\n";
    text += CheckSummaryLine(report) + "\n";
    WriteToStdout(text);
    return report.errors == 0 ? kExitSuccess : kExitFailure;
  });
}

int PrintText(const std::string& text) {
  try {
    WriteToStdout(text);
  } catch (const Exception& e) {
    ReportFailure(e.Message());
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

std::string FormatSummary(const RunSummary& summary) {
  std::string text;
  text += "lead " + summary.leadDirectory + ": messages " + std::to_string(summary.leadMessages) +
          ", skipped .txt entries " + std::to_string(summary.leadSkipped) + "\n";
  text += "follower " + summary.followerDirectory + ": messages " +
          std::to_string(summary.followerMessages) + ", skipped .txt entries " +
          std::to_string(summary.followerSkipped) + "\n";
  text += "first message: " + (summary.first ? FormatTimeStamp(*summary.first) : "none") + "\n";
  text += "last message: " + (summary.last ? FormatTimeStamp(*summary.last) : "none") + "\n";
  text += "day groups: " + std::to_string(summary.dayGroups) + "\n";
  return text;
}

int RunMergeProgram(int argc, char* argv[]) {
  CommandLine commandLine;
  try {
    commandLine = ParseCommandLine(argc, argv);
    if (commandLine.action == Action::kHelp) return PrintText(HelpText());
    if (commandLine.action == Action::kVersion) return PrintText(VersionText());
    CheckFolders(commandLine);
  } catch (const UsageError& e) {
    WriteAll(kStderr, std::string("pairloom-merge: ") + e.what() +
                          "\nTry 'pairloom-merge --help' for more information.\n");
    return kExitUsage;
  }
  if (commandLine.action == Action::kCheck) return RunCheck(commandLine);
  return RunMerge(commandLine);
}

}  // namespace pairloom::cli
