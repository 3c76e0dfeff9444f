// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/MergeProgram.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

#include "archive/FolderScan.h"
#include "base/Errors.h"
#include "base/OsServices.h"
#include "base/PosixFile.h"
#include "cli/ArchiveListing.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleMessageHandler.h"
#include "cli/ProgressBar.h"
#include "cli/TranscriptBuffer.h"
#include "transcript/TranscriptFile.h"

namespace pairloom::cli {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

const char* const kCheckHint =
    "Try 'pairloom-merge --check' to list every problem, or --keep-going to skip them.\n";

// Standard output carries the program's product; failing to deliver it fails the program.
void WriteToStdout(std::string_view data) {
  const int error = WriteAll(kStdout, data);
  if (error != 0) throw Exception("Cannot write to standard output. " + SysErrorMessage(error));
}

void ReportFailure(const std::string& message) {
  WriteAll(kStderr, "pairloom-merge: " + CompleteErrorMessage(message) + "\n");
}

// A folder that can't be listed stops the program before anything is merged or checked.
class FolderUnreadable : public Exception {
 public:
  using Exception::Exception;
};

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

std::string FormatTimeStamp(MessageTime t) {
  const DateTimeFields f = DecodeMessageTime(t).date;
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", f.day, f.month, f.year, f.hour,
                f.minute);
  return text;
}

std::string Counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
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

// Both folders looked at once, through the scan's own enumeration, before any work.
struct Survey {
  FolderSurvey lead;
  FolderSurvey follower;
};

// Throws UsageError for a folder without anything named *.txt: the window would not even
// offer Process for it, and a transcript of nothing is never what was meant.
void RequireTextEntries(const char* role, const std::string& folder, const FolderSurvey& survey) {
  if (survey.error == 0 && survey.textEntries == 0)
    throw UsageError(std::string("the ") + role + " folder '" + folder +
                     "' holds nothing named *.txt; expected a folder of message files named "
                     "YYYYMMDDHHNN.txt");
}

Survey SurveyFolders(const CommandLine& commandLine) {
  Survey survey{SurveyFolder(WithTrailingSeparator(commandLine.leadFolder)),
                SurveyFolder(WithTrailingSeparator(commandLine.followerFolder))};
  RequireTextEntries("lead", commandLine.leadFolder, survey.lead);
  RequireTextEntries("follower", commandLine.followerFolder, survey.follower);
  return survey;
}

void ThrowIfUnreadable(const std::string& folder, const FolderSurvey& survey) {
  if (survey.error != 0) throw FolderUnreadable(CannotReadFolderMessage(folder, survey.error));
}

std::string Warnings(const std::string& directory, const FolderSurvey& survey) {
  std::string text;
  for (const SkippedEntry& entry : survey.skipped)
    text += "pairloom-merge: warning: " + directory + entry.name + ": " +
            (entry.reason == SkipReason::kFolder ? "a folder" : "not a message file name") +
            ", passed over\n";
  return text;
}

// Figures of the folders as the survey found them and of the transcript as the run made it.
RunSummary SummariseRun(const CommandLine& commandLine, const Survey& survey, int leadMessages,
                        int followerMessages, const ConsoleMessageHandler& handler,
                        const TranscriptBuffer& buffer) {
  RunSummary summary;
  summary.leadDirectory = WithTrailingSeparator(commandLine.leadFolder);
  summary.followerDirectory = WithTrailingSeparator(commandLine.followerFolder);
  summary.leadMessages = leadMessages;
  summary.followerMessages = followerMessages;
  summary.leadSkipped = static_cast<int>(survey.lead.skipped.size());
  summary.followerSkipped = static_cast<int>(survey.follower.skipped.size());
  if (commandLine.keepGoing) {
    summary.leadLeftOut = handler.LeadLeftOut();
    summary.followerLeftOut = handler.FollowerLeftOut();
  }
  summary.first = handler.First();
  summary.last = handler.Last();
  summary.dayGroups = buffer.DayGroups();
  return summary;
}

int RunMerge(const CommandLine& commandLine, Survey& survey) {
  const FolderParticipant lead(commandLine.leadName, WithTrailingSeparator(commandLine.leadFolder));
  const FolderParticipant follower(commandLine.followerName,
                                   WithTrailingSeparator(commandLine.followerFolder));
  if (!commandLine.quiet)
    WriteAll(kStderr, Warnings(lead.Directory(), survey.lead) +
                          Warnings(follower.Directory(), survey.follower));

  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  const std::function<void(const std::string&)> report = [&progress](const std::string& line) {
    progress.Wipe();
    WriteAll(kStderr, line);
  };
  ConsoleMessageHandler handler(commandLine.encoding,
                                commandLine.keepGoing ? OnFailure::kKeepGoing : OnFailure::kStop,
                                report);
  const int leadMessages = static_cast<int>(survey.lead.messages.size());
  const int followerMessages = static_cast<int>(survey.follower.messages.size());
  return ReportingFailures([&] {
    TranscriptBuffer buffer;
    buffer.ReserveForMessages(
        leadMessages + followerMessages,
        std::max(commandLine.leadName.size(), commandLine.followerName.size()));
    // The survey's listing is the run's: a folder is listed once.
    RunMessages messages{
        ParticipantMessages::Folder(lead.Directory(), std::move(survey.lead.messages),
                                    commandLine.archiveEncoding),
        ParticipantMessages::Folder(follower.Directory(), std::move(survey.follower.messages),
                                    commandLine.archiveEncoding)};
    try {
      BuildTranscript(lead, follower, std::move(messages), buffer, progress, nullptr, &handler);
    } catch (const Exception& e) {
      if (handler.StoppedAt().empty()) throw;
      progress.Wipe();
      ReportFailure(handler.StoppedAt() + ": " + e.Message());
      WriteAll(kStderr, kCheckHint);
      return kExitFailure;
    }
    if (commandLine.hasOutput)
      WriteTranscriptFile(commandLine.outputPath, buffer.Text());
    else
      WriteToStdout(buffer.Text());

    std::string tail;
    if (commandLine.summary)
      tail += FormatSummary(
          SummariseRun(commandLine, survey, leadMessages, followerMessages, handler, buffer));
    if (handler.MessagesWithReplacements() > 0)
      tail +=
          "pairloom-merge: " + Counted(handler.MessagesWithReplacements(), "message", "messages") +
          " written with \"?\" for characters Windows-1251 lacks\n";
    if (handler.LeftOut() > 0)
      tail +=
          "pairloom-merge: " + Counted(handler.LeftOut(), "message", "messages") + " left out\n";
    WriteAll(kStderr, tail);
    return handler.LeftOut() > 0 || handler.MessagesWithReplacements() > 0 ? kExitFailure
                                                                           : kExitSuccess;
  });
}

int RunCheck(const CommandLine& commandLine, const Survey& survey) {
  return ReportingFailures([&] {
    const CheckEncodings encodings{commandLine.archiveEncoding, commandLine.encoding};
    CheckReport report;
    CheckArchive(commandLine.leadFolder, WithTrailingSeparator(commandLine.leadFolder), survey.lead,
                 encodings, report);
    CheckArchive(commandLine.followerFolder, WithTrailingSeparator(commandLine.followerFolder),
                 survey.follower, encodings, report);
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
  const auto folderLine = [](const char* role, const std::string& directory, int messages,
                             int skipped, std::optional<int> leftOut) {
    std::string line = std::string(role) + " " + directory + ": messages " +
                       std::to_string(messages) + ", skipped .txt entries " +
                       std::to_string(skipped);
    if (leftOut) line += ", left out " + std::to_string(*leftOut);
    return line + "\n";
  };
  std::string text;
  text += folderLine("lead", summary.leadDirectory, summary.leadMessages, summary.leadSkipped,
                     summary.leadLeftOut);
  text += folderLine("follower", summary.followerDirectory, summary.followerMessages,
                     summary.followerSkipped, summary.followerLeftOut);
  text += "first message: " + (summary.first ? FormatTimeStamp(*summary.first) : "none") + "\n";
  text += "last message: " + (summary.last ? FormatTimeStamp(*summary.last) : "none") + "\n";
  text += "day groups: " + std::to_string(summary.dayGroups) + "\n";
  return text;
}

int RunMergeProgram(int argc, char* argv[]) {
  CommandLine commandLine;
  Survey survey;
  try {
    const StandardOutput standardOutput{isatty(kStdout) == 1, LocaleEncoding()};
    commandLine = ParseCommandLine(argc, argv, standardOutput);
    if (commandLine.action == Action::kHelp) return PrintText(HelpText());
    if (commandLine.action == Action::kVersion) return PrintText(VersionText());
    CheckFolders(commandLine);
    survey = SurveyFolders(commandLine);
    if (commandLine.action == Action::kMerge) {
      ThrowIfUnreadable(commandLine.leadFolder, survey.lead);
      ThrowIfUnreadable(commandLine.followerFolder, survey.follower);
    }
  } catch (const UsageError& e) {
    WriteAll(kStderr, std::string("pairloom-merge: ") + e.what() +
                          "\nTry 'pairloom-merge --help' for more information.\n");
    return kExitUsage;
  } catch (const FolderUnreadable& e) {
    WriteAll(kStderr, "pairloom-merge: " + e.Message() + "\n");
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    ReportFailure("Out of memory");
    return kExitFailure;
  }
  if (commandLine.action == Action::kCheck) return RunCheck(commandLine, survey);
  return RunMerge(commandLine, survey);
}

}  // namespace pairloom::cli
