// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/MergeProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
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
#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptFile.h"

namespace pairloom::cli {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

const char* const kCheckHint =
    "Try 'pairloom-merge --check' to list every problem, or --keep-going to leave them out.\n";

// Standard output carries the program's product; failing to deliver it fails the program.
void WriteToStdout(std::string_view data) {
  const int error = WriteAll(kStdout, data);
  if (error != 0) throw Exception("Cannot write to standard output. " + SysErrorMessage(error));
}

int Print(const std::string& text) {
  WriteToStdout(text);
  return kExitSuccess;
}

void ReportFailure(const std::string& message) {
  WriteAll(kStderr, "pairloom-merge: " + CompleteErrorMessage(message) + "\n");
}

// A folder that can't be listed stops a merge before anything is merged; the check lists it
// among the problems. Either way the program ends with the usage status.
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

// Both folders as given, as the scan reads them (ending in '/'), and what one look into each
// found: everything after the command line works from this.
struct Sources {
  std::string leadDirectory;
  std::string followerDirectory;
  FolderSurvey lead;
  FolderSurvey follower;
  bool sameFolder = false;
};

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Throws UsageError for a folder without anything named *.txt: the window would not even
// offer Process for it, and a transcript of nothing is never what was meant.
void RequireTextEntries(const char* role, const std::string& folder, const FolderSurvey& survey) {
  if (survey.error == 0 && survey.textEntries == 0)
    throw UsageError(std::string("the ") + role + " folder " + Quoted(folder) +
                     " holds nothing named *.txt; expected a folder of message files named "
                     "YYYYMMDDHHNN.txt");
}

Sources ListSources(const CommandLine& commandLine) {
  Sources sources;
  sources.leadDirectory = WithTrailingSeparator(commandLine.leadFolder);
  sources.followerDirectory = WithTrailingSeparator(commandLine.followerFolder);
  sources.lead = SurveyFolder(sources.leadDirectory);
  sources.follower = SurveyFolder(sources.followerDirectory);
  sources.sameFolder = SameFolder(commandLine.leadFolder, commandLine.followerFolder);
  RequireTextEntries("lead", commandLine.leadFolder, sources.lead);
  RequireTextEntries("follower", commandLine.followerFolder, sources.follower);
  return sources;
}

void ThrowIfUnreadable(const std::string& folder, const FolderSurvey& survey) {
  if (survey.error != 0) throw FolderUnreadable(CannotReadFolderMessage(folder, survey.error));
}

std::string SameFolderWarning(const CommandLine& commandLine, const Sources& sources) {
  if (!sources.sameFolder || commandLine.quiet) return {};
  return "pairloom-merge: warning: the lead and follower folders are the same (" +
         Quoted(commandLine.leadFolder) + "), so every message " +
         (commandLine.action == Action::kCheck ? "is checked" : "appears") + " twice\n";
}

std::string SkippedEntryWarnings(const std::string& directory, const FolderSurvey& survey) {
  std::string text;
  for (const SkippedEntry& entry : survey.skipped)
    text += "pairloom-merge: " + SkippedEntryLine(directory, entry) + "\n";
  return text;
}

// The folders' figures as the survey found them, before the run takes its listings.
RunSummary SummariseListing(const Sources& sources) {
  RunSummary summary;
  summary.leadDirectory = sources.leadDirectory;
  summary.followerDirectory = sources.followerDirectory;
  summary.leadMessages = static_cast<int>(sources.lead.messages.size());
  summary.followerMessages = static_cast<int>(sources.follower.messages.size());
  summary.leadSkipped = static_cast<int>(sources.lead.skipped.size());
  summary.followerSkipped = static_cast<int>(sources.follower.skipped.size());
  return summary;
}

// Adds the transcript's figures as the run made it.
RunSummary SummariseRun(RunSummary summary, const CommandLine& commandLine,
                        const ConsoleMessageHandler& handler, const TranscriptBuffer& buffer) {
  if (commandLine.keepGoing) {
    summary.leadLeftOut = handler.LeadLeftOut();
    summary.followerLeftOut = handler.FollowerLeftOut();
  }
  summary.first = handler.First();
  summary.last = handler.Last();
  summary.dayGroups = buffer.DayGroups();
  return summary;
}

// Takes the survey's listings for the run: a folder is listed once.
int Merge(const CommandLine& commandLine, Sources& sources) {
  ThrowIfUnreadable(commandLine.leadFolder, sources.lead);
  ThrowIfUnreadable(commandLine.followerFolder, sources.follower);
  if (!commandLine.quiet)
    WriteAll(kStderr, SameFolderWarning(commandLine, sources) +
                          SkippedEntryWarnings(sources.leadDirectory, sources.lead) +
                          SkippedEntryWarnings(sources.followerDirectory, sources.follower));

  const FolderParticipant lead(commandLine.leadName, sources.leadDirectory);
  const FolderParticipant follower(commandLine.followerName, sources.followerDirectory);
  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  const std::function<void(const std::string&)> report = [&progress](const std::string& line) {
    progress.Wipe();
    WriteAll(kStderr, line);
  };
  ConsoleMessageHandler handler(commandLine.encoding,
                                commandLine.keepGoing ? OnFailure::kKeepGoing : OnFailure::kStop,
                                commandLine.unmappable, report);
  TranscriptBuffer buffer;
  buffer.ReserveForMessages(
      static_cast<int>(sources.lead.messages.size() + sources.follower.messages.size()),
      std::max(commandLine.leadName.size(), commandLine.followerName.size()));

  // The run itself, over what the survey listed.
  const RunSummary listed = SummariseListing(sources);
  RunMessages messages{
      ParticipantMessages::Folder(sources.leadDirectory, std::move(sources.lead.messages),
                                  commandLine.archiveEncoding),
      ParticipantMessages::Folder(sources.followerDirectory, std::move(sources.follower.messages),
                                  commandLine.archiveEncoding)};
  try {
    BuildTranscript(lead, follower, std::move(messages), buffer, progress, nullptr, &handler);
  } catch (const Exception& e) {
    if (handler.StoppedAt().empty()) throw;
    progress.Wipe();
    std::string text =
        "pairloom-merge: " + handler.StoppedAt() + ": " + CompleteErrorMessage(e.Message()) + "\n";
    if (!handler.StoppedNote().empty()) text += "pairloom-merge: " + handler.StoppedNote() + "\n";
    WriteAll(kStderr, text + kCheckHint);
    return kExitFailure;
  }

  if (commandLine.hasOutput)
    WriteTranscriptFile(commandLine.outputPath, buffer.Text());
  else
    WriteToStdout(buffer.Text());

  std::string tail;
  if (commandLine.summary)
    tail += FormatSummary(SummariseRun(listed, commandLine, handler, buffer));
  if (handler.MessagesWithReplacements() > 0)
    tail +=
        "pairloom-merge: " + Counted(handler.MessagesWithReplacements(), "message", "messages") +
        " written with \"?\" for characters Windows-1251 lacks\n";
  if (handler.LeftOut() > 0)
    tail += "pairloom-merge: " + Counted(handler.LeftOut(), "message", "messages") + " left out\n";
  WriteAll(kStderr, tail);
  // What --force asked for is no failure; a message left out is.
  return handler.LeftOut() > 0 ? kExitFailure : kExitSuccess;
}

int Check(const CommandLine& commandLine, const Sources& sources) {
  WriteAll(kStderr, SameFolderWarning(commandLine, sources));
  const CheckOptions options{commandLine.archiveEncoding, commandLine.encoding,
                             commandLine.unmappable, commandLine.quiet};
  CheckReport report;
  CheckArchive(commandLine.leadFolder, sources.leadDirectory, sources.lead, options, report);
  CheckArchive(commandLine.followerFolder, sources.followerDirectory, sources.follower, options,
               report);
  std::string text;
  for (const std::string& line : report.lines) text += line + "\n";
  text += CheckSummaryLine(report) + "\n";
  WriteToStdout(text);
  // A folder that cannot be read ends a merge with the same status, before it begins.
  if (report.unreadableFolders > 0) return kExitUsage;
  return report.errors == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunReportingFailures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& e) {
    WriteAll(kStderr, "pairloom-merge: " + e.Message() +
                          "\nTry 'pairloom-merge --help' for more information.\n");
    return kExitUsage;
  } catch (const FolderUnreadable& e) {
    WriteAll(kStderr, "pairloom-merge: " + e.Message() + "\n");
    return kExitUsage;
  } catch (const Exception& e) {
    ReportFailure(e.Message());
  } catch (const std::bad_alloc&) {
    ReportFailure("Out of memory");
  } catch (const std::exception& e) {
    ReportFailure(std::string("internal error: ") + e.what());
  } catch (...) {
    ReportFailure("internal error: an unknown failure");
  }
  return kExitFailure;
}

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
  return RunReportingFailures([&] {
    // The command line, whole, before any folder is looked at.
    const StandardOutput standardOutput{isatty(kStdout) == 1, LocaleEncoding()};
    const CommandLine commandLine = ParseCommandLine(argc, argv, standardOutput);
    if (commandLine.action == Action::kHelp) return Print(HelpText());
    if (commandLine.action == Action::kVersion) return Print(VersionText());
    CheckFolders(commandLine);
    // Both folders listed, once.
    Sources sources = ListSources(commandLine);
    // Then the one thing asked for.
    if (commandLine.action == Action::kCheck) return Check(commandLine, sources);
    return Merge(commandLine, sources);
  });
}

}  // namespace pairloom::cli
