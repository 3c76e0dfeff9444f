// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/MergeProgram.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <new>
#include <string_view>
#include <vector>

#include "archive/FolderScan.h"
#include "base/Errors.h"
#include "base/OsServices.h"
#include "base/ParallelWork.h"
#include "base/PosixFile.h"
#include "cli/ArchiveListing.h"
#include "cli/BackupPassword.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleMessageHandler.h"
#include "cli/ExportSources.h"
#include "cli/ProgressBar.h"
#include "cli/QuotedName.h"
#include "cli/RunSummaries.h"
#include "cli/TerminalText.h"
#include "cli/TranscriptBuffer.h"
#include "exports/PhoneNumbers.h"
#include "exports/chatjson/ChatJson.h"
#include "exports/iphone/IphoneBackup.h"
#include "transcript/ChatTranscript.h"
#include "transcript/RunAssembly.h"
#include "transcript/SourceProtection.h"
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

// Whether `path` leads to the stream standard output already is (/dev/stdout into a pipe,
// a socket or a terminal): written there as it is, like -o -, since a socket can't be opened by
// name at all and a pipe opened again is the same pipe anyway.
bool LeadsToStandardOutputStream(const std::string& path) {
  struct stat named;
  struct stat output;
  return stat(path.c_str(), &named) == 0 && fstat(kStdout, &output) == 0 &&
         named.st_dev == output.st_dev && named.st_ino == output.st_ino &&
         !S_ISREG(output.st_mode) && !S_ISDIR(output.st_mode);
}

void ReportFailure(const std::string& message) {
  WriteAll(kStderr, "pairloom-merge: " + ShownOnTerminal(CompleteErrorMessage(message)) + "\n");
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

std::string Counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Both folders looked at once, through the scan's own enumeration, before any work: everything
// after the command line works from this, and the run takes its listings.
struct Survey {
  FolderSurvey lead;
  FolderSurvey follower;
  // Both participants were given one folder: every message would appear twice.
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
  if (survey.error != 0 || survey.textEntries != 0) return;
  const std::vector<std::string> exports = ExportsInFolder(folder, 64);
  if (!exports.empty())
    throw UsageError(std::string("the ") + role + " folder " + Quoted(folder) +
                     " holds no message file but " +
                     (exports.size() == 1 ? "an export, " : "exports, such as ") +
                     Quoted(exports.front()) + "; name the export itself");
  throw UsageError(std::string("the ") + role + " folder " + Quoted(folder) +
                   " holds nothing named *.txt; expected a folder of message files named "
                   "YYYYMMDDHHNN.txt");
}

// Exports and a missing follower's source are not surveyed. The lead's failure comes first, as
// when the folders are listed one after the other.
Survey SurveyFolders(const CommandLine& commandLine) {
  Survey survey;
  std::future<FolderSurvey> follower;
  if (!commandLine.followerIsExport && !commandLine.followerFolder.empty())
    follower = StartTask([directory = WithTrailingSeparator(commandLine.followerFolder)] {
      return SurveyFolder(directory);
    });
  if (!commandLine.leadIsExport) {
    survey.lead = SurveyFolder(WithTrailingSeparator(commandLine.leadFolder));
    RequireTextEntries("lead", commandLine.leadFolder, survey.lead);
  }
  if (follower.valid()) {
    survey.follower = follower.get();
    RequireTextEntries("follower", commandLine.followerFolder, survey.follower);
  }
  survey.sameFolder = !commandLine.leadIsExport && !commandLine.followerIsExport &&
                      !commandLine.followerFolder.empty() &&
                      SameFolder(commandLine.leadFolder, commandLine.followerFolder);
  return survey;
}

void ThrowIfUnreadable(const std::string& folder, const FolderSurvey& survey) {
  if (survey.error != 0) throw FolderUnreadable(CannotReadFolderMessage(folder, survey.error));
}

// In the words of --check, for the same entries.
std::string Warnings(const std::string& directory, const FolderSurvey& survey) {
  std::string text;
  for (const SkippedEntry& entry : survey.skipped)
    text += "pairloom-merge: " + SkippedEntryLine(directory, entry) + "\n";
  return text;
}

std::string SameFolderWarning(const CommandLine& commandLine, const Survey& survey) {
  if (!survey.sameFolder || commandLine.quiet) return {};
  return "pairloom-merge: warning: the lead and follower folders are the same (" +
         Quoted(commandLine.leadFolder) + "), so every message " +
         (commandLine.action == Action::kCheck ? "is checked" : "appears") + " twice\n";
}

// A merge ends before it begins when a folder cannot be listed.
void ThrowUnlessReadable(const CommandLine& commandLine, const Survey& survey) {
  if (!commandLine.leadIsExport) ThrowIfUnreadable(commandLine.leadFolder, survey.lead);
  if (!commandLine.followerIsExport && !commandLine.followerFolder.empty())
    ThrowIfUnreadable(commandLine.followerFolder, survey.follower);
}

// An output that would destroy one of the run's sources: refused with the usage status before
// anything is read or written.
class OutputIsSource : public Exception {
 public:
  using Exception::Exception;
};

// The run's sources in the command line's order: the lead's, then the follower's.
std::vector<RunSource> SourcesOf(const CommandLine& commandLine) {
  const auto kindOf = [](bool isExport, SourceKind kind) {
    if (!isExport) return RunSource::Kind::kFolder;
    return kind == SourceKind::kIphoneBackup ? RunSource::Kind::kExportFolder
                                             : RunSource::Kind::kExport;
  };
  std::vector<RunSource> sources;
  sources.push_back(
      {kindOf(commandLine.leadIsExport, commandLine.leadKind), commandLine.leadFolder});
  if (!commandLine.followerFolder.empty())
    sources.push_back({kindOf(commandLine.followerIsExport, commandLine.followerKind),
                       commandLine.followerFolder});
  return sources;
}

std::string SourceHitText(const CommandLine& commandLine, const SourceHit& hit) {
  const bool lead = hit.source == 0;
  const std::string& path = lead ? commandLine.leadFolder : commandLine.followerFolder;
  const std::string folder =
      std::string("the ") + (lead ? "lead" : "follower") + " folder " + Quoted(path);
  switch (hit.overlap) {
    case SourceOverlap::kIsTheExport:
      return std::string("the ") + (lead ? "lead's" : "follower's") + " export " + Quoted(path);
    case SourceOverlap::kIsTheFolder:
      return folder;
    case SourceOverlap::kIsAMessageFile:
      return "a message file of " + folder;
    case SourceOverlap::kWouldBeAMessage:
      return "where the next run would read a message file of " + folder;
    case SourceOverlap::kInsideTheExport:
      return std::string("a file of the ") + (lead ? "lead's" : "follower's") + " export " +
             Quoted(path);
  }
  return folder;
}

// Whatever writes the run's product (-o's file, or standard output redirected into a file)
// must not be one of the run's sources: the transcript would replace the messages it is made
// of. A pipe, terminal or device never is.
void RefuseOutputOverASource(const CommandLine& commandLine) {
  const std::vector<RunSource> sources = SourcesOf(commandLine);
  const bool toFile = commandLine.action == Action::kMerge && commandLine.hasOutput &&
                      !LeadsToStandardOutputStream(commandLine.outputPath);
  if (toFile) {
    if (const auto hit = FindSourceAt(commandLine.outputPath, sources))
      throw OutputIsSource(Quoted(commandLine.outputPath) + ": the output is " +
                           SourceHitText(commandLine, *hit) +
                           "; a source is never written over, choose another output");
    return;
  }
  if (const auto hit = FindSourceOpenAs(kStdout, sources))
    throw OutputIsSource("standard output is " + SourceHitText(commandLine, *hit) +
                         "; a source is never written over, redirect it elsewhere");
}

// The line (or two) of a failure that ended the run, and the hint to --check.
std::string StoppedText(const ConsoleMessageHandler& handler, const Exception& failure) {
  std::string text =
      "pairloom-merge: " +
      ShownOnTerminal(handler.StoppedAt() + ": " + CompleteErrorMessage(failure.Message())) + "\n";
  if (!handler.StoppedNote().empty())
    text += "pairloom-merge: " + ShownOnTerminal(handler.StoppedNote()) + "\n";
  return text + (handler.StoppedHint().empty() ? kCheckHint : handler.StoppedHint());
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

// The handler's lines during a run (a character written as "?", a message left out), up to one a
// message: where no bar is drawn they are written in blocks, before anything else reaches
// standard error and before the transcript reaches standard output, so that the streams read as
// if each line had been written at once. A write a line cost more than the run at a million.
class RunLines {
 public:
  RunLines(ProgressBar& progress, Drawing drawing) : progress_(progress), drawing_(drawing) {}
  ~RunLines() { Flush(); }
  RunLines(const RunLines&) = delete;
  RunLines& operator=(const RunLines&) = delete;

  void Add(const std::string& line) {
    if (drawing_ == Drawing::kOn) {
      progress_.Wipe();
      WriteAll(kStderr, ShownLine(line));
      return;
    }
    pending_ += ShownLine(line);
    if (pending_.size() >= kBlock) Flush();
  }
  void Flush() {
    if (pending_.empty()) return;
    WriteAll(kStderr, pending_);
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  ProgressBar& progress_;
  Drawing drawing_;
  std::string pending_;
};

// Builds the run into `buffer` and writes it where the command line says. False when a message
// stopped the run, which is then reported; nothing is written. The handler's `lines`, when it
// gathers them, are written out first.
bool BuildAndWrite(const CommandLine& commandLine, const ParticipantSource& lead,
                   const ParticipantSource& follower, RunMessages messages,
                   TranscriptBuffer& buffer, ProgressBar& progress, ConsoleMessageHandler& handler,
                   RunLines* lines = nullptr) {
  try {
    BuildTranscript(lead, follower, std::move(messages), buffer, progress, nullptr, &handler);
  } catch (const Exception& e) {
    if (handler.StoppedAt().empty()) throw;
    if (lines != nullptr) lines->Flush();
    progress.Wipe();
    WriteAll(kStderr, StoppedText(handler, e));
    return false;
  }
  if (lines != nullptr) lines->Flush();
  const std::vector<std::string_view> pieces = buffer.Pieces();
  if (commandLine.hasOutput && !LeadsToStandardOutputStream(commandLine.outputPath))
    WriteTranscriptFile(commandLine.outputPath, ContentPieces(pieces));
  else
    for (const std::string_view piece : pieces) WriteToStdout(piece);
  return true;
}

// The lines that end a run: characters written as "?", messages left out.
std::string CountsOfTheRun(const ConsoleMessageHandler& handler) {
  std::string text;
  if (handler.MessagesWithReplacements() > 0)
    text +=
        "pairloom-merge: " + Counted(handler.MessagesWithReplacements(), "message", "messages") +
        " written with \"?\" for characters Windows-1251 lacks\n";
  if (handler.LeftOut() > 0)
    text += "pairloom-merge: " + Counted(handler.LeftOut(), "message", "messages") + " left out\n";
  return text;
}

// The run's zone and region for exports: the options', else the system's and the locale's.
TimeZone ZoneOf(const CommandLine& commandLine) {
  if (commandLine.timeZone.empty()) return TimeZone::System();
  return *TimeZone::Named(commandLine.timeZone);  // checked when parsed
}

// The region an export's numbers are read in; where its own numbers chose it against the
// locale's, `tell` says so on stderr, as a national spelling then joins a conversation the user
// did not expect it to.
NumbersRegion RegionOfExport(const CommandLine& commandLine, const std::string& path,
                             SourceKind kind, BackupSecrets* secrets, bool tell = true) {
  const std::string locale = RegionFromLocale();
  NumbersRegion numbers = RegionForExport(path, kind, commandLine.region, locale, secrets);
  if (numbers.TellsUser(locale) && tell && !commandLine.quiet)
    WriteAll(kStderr, "pairloom-merge: note: numbers without a country code in " + Quoted(path) +
                          " read as " + numbers.region +
                          "'s, the country of most of its numbers; --region=CC to choose\n");
  return numbers;
}

// A number the export spells without its country code that the region found can't read (or
// where none was found) stays apart from its international spelling: said where the
// conversations are listed or chosen.
void TellNationalSpellingsKept(const CommandLine& commandLine, const std::string& path,
                               const NumbersRegion& numbers, const ExportListing& listing) {
  if (commandLine.quiet) return;
  const bool national =
      std::any_of(listing.conversations.begin(), listing.conversations.end(),
                  [](const Conversation& c) { return IsNationalSpelling(c.key); });
  if (!national) return;
  if (numbers.from == RegionFrom::kNone)
    WriteAll(kStderr, "pairloom-merge: note: numbers without a country code in " + Quoted(path) +
                          " are kept as written: neither its numbers nor the locale name a "
                          "country; --region=CC to read them as that country's\n");
  else
    WriteAll(kStderr,
             "pairloom-merge: note: " + NationalSpellingsKeptNote(path, numbers.region) + "\n");
}

// A name an export gives (UTF-8) for a participant whose name was not given, when it can be
// written in the transcript's encoding; otherwise the name as it was.
void TakeExportsName(const std::string& utf8, TextEncoding encoding, std::string& name) {
  std::string bytes;
  if (!utf8.empty() && EncodeName(utf8, encoding, bytes) == NameProblem::kNone &&
      bytes.find_first_of("\t\r\n") == std::string::npos)
    name = bytes;
}

// At most the transcript of a run of held messages: each message's line in UTF-8 with the
// longer name ("HH:NN, NAME:", a TAB, the text, CR LF), and a blank line and a header for every
// day the run spans and one more. Sized so, the transcript takes memory the run has freed
// instead of fresh pages; another encoding only makes it shorter.
std::size_t HeldTranscriptBytes(const RunMessages& run, std::size_t longestName) {
  std::size_t bytes = 0;
  bool any = false;
  MessageTime first = 0, last = 0;
  for (const ParticipantMessages* side : {&run.lead, &run.follower}) {
    bytes += side->TextBytes() + side->size() * (7 + longestName + 2 + 2);
    const std::vector<HeldMessage>& held = side->HeldMessages();
    if (held.empty()) continue;
    first = any ? std::min(first, held.front().time) : held.front().time;
    last = any ? std::max(last, held.back().time) : held.back().time;
    any = true;
  }
  // A message without a time stands anywhere in its side, so the span may come out backwards.
  if (any && last >= first)
    bytes += static_cast<std::size_t>((last - first) / kMillisecondsPerDay + 2) * (2 + 12);
  return bytes;
}

// An export's run holds its messages in a few large blocks and many small ones, and the
// builder's texts and transcript follow them: memory freed on the way is kept for the next
// blocks instead of being handed back to the system (and large blocks are no mappings of their
// own, which go back when freed). Where freed pages go back to a virtual machine's host, every
// page asked for anew costs the host's fault too, and a million-message chat asks for hundreds
// of megabytes.
void KeepFreedMemory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// The builder lets go of each held text once its line is made. Small blocks freed are kept
// apart in fast bins, all merged with their neighbours at the next large block freed: the held
// records' at the end of the run, a million texts at once on the builder's thread. Without fast
// bins each text merges as it goes, with its neighbour that went just before.
void MergeFreedTextsAsTheyGo() { mallopt(M_MXFAST, 0); }

// An export's problems as a run tells them: its errors always, its warnings unless --quiet.
std::string ProblemsText(const std::vector<ExportProblem>& problems, bool quiet) {
  std::string text;
  for (const ExportProblem& problem : problems) {
    const bool error = problem.kind == ExportProblem::Kind::kError;
    if (!error && quiet) continue;
    text += std::string("pairloom-merge: ") + (error ? "" : "warning: ") +
            ShownOnTerminal(problem.message) + "\n";
  }
  return text;
}

// The bar of a run of `messages` once they are all made: drawn through every percentage as the
// builder draws it message by message, and taken off again.
void ShowMessagesMade(ProgressSink& progress, std::size_t messages) {
  const int count = static_cast<int>(messages);
  progress.SetProgress(0);
  progress.SetMaxValue(count);
  progress.SetVisible(count > 128);
  // A step of a percent at most, so that no percentage is skipped.
  for (long long percent = 1; percent <= 100; ++percent)
    progress.SetProgress(static_cast<int>((percent * count + 99) / 100));
  progress.SetVisible(false);
}

// A chat exported as text that holds both sides of the run, its transcript made straight from its
// bytes where that gives the held road's run exactly (MakeChatTranscript), with its bar and its
// --summary; nullopt leaves the run to the held road, which also tells whatever there is to tell.
std::optional<int> RunChatStraight(const CommandLine& commandLine) {
  if (!commandLine.leadIsExport || !IsChatKind(commandLine.leadKind) ||
      commandLine.followerIsExport || !commandLine.followerFolder.empty())
    return std::nullopt;
  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  ChatTranscriptRun run;
  run.path = commandLine.leadFolder;
  run.kind = commandLine.leadKind;
  run.order = commandLine.dateOrder;
  run.leadAuthor = commandLine.leadWho;
  run.followerAuthor = commandLine.followerWho;
  run.encoding = commandLine.encoding;
  run.nameOf = [&commandLine](Side side, std::string_view author) {
    const bool lead = side == Side::kLead;
    std::string name = lead ? commandLine.leadName : commandLine.followerName;
    if (!(lead ? commandLine.leadNameGiven : commandLine.followerNameGiven))
      TakeExportsName(std::string(author), commandLine.encoding, name);
    return name;
  };
  std::optional<ChatTranscript> made;
  try {
    made = MakeChatTranscript(run);
  } catch (const EChatChangedWhileRead& e) {
    if (!commandLine.keepGoing) throw;
    // The held road reads the file again, as it stands now.
    WriteAll(kStderr, "pairloom-merge: warning: " + ShownOnTerminal(e.Message()) +
                          "; read again as it is now\n");
    return std::nullopt;
  }
  if (!made) return std::nullopt;
  // The chat opened as the lead's export, as the held road opens it, with what the parts counted:
  // the lead's messages sent, the follower's its copies, which pair with nothing of a follower
  // without a source.
  std::optional<OpenedExport> exports[2];
  OpenedExport& opened = exports[0].emplace();
  const ChatSides sides =
      ResolveChatSides(made->chat.authors, commandLine.leadWho, commandLine.followerWho);
  CompleteChatOpened(made->chat, commandLine.leadFolder, Side::kLead, sides.lead, sides.follower,
                     opened);
  const std::size_t leads = made->messages[0], follows = made->messages[1];
  opened.conversation.sent = leads;
  opened.conversation.received = follows;
  WriteAll(kStderr, ProblemsText(opened.problems, commandLine.quiet));
  ShowMessagesMade(progress, leads + follows);
  if (commandLine.hasOutput && !LeadsToStandardOutputStream(commandLine.outputPath))
    WriteTranscriptFile(commandLine.outputPath, ContentPieces(made->Pieces()));
  else
    for (const std::string& piece : made->parts) WriteToStdout(piece);
  if (commandLine.summary) {
    PairingFigures pairing;
    pairing.copiesUnpaired[1] = follows;
    const TranscriptFigures figures{made->first, made->last, static_cast<int>(made->dayGroups)};
    WriteAll(kStderr, FormatSourcesSummary(commandLine, {}, exports, pairing, figures));
  }
  return kExitSuccess;
}

// A source refused before anything is merged, worded the one way, and the exit status 2.
int RefusedSource(const Exception& refusal, ProgressBar* progress) {
  if (progress != nullptr) progress->Wipe();
  std::string message = refusal.Message();
  if (dynamic_cast<const EBackupPasswordNeeded*>(&refusal) != nullptr)
    message = PasswordNeededMessage(message);
  if (dynamic_cast<const SourceUnusable*>(&refusal) == nullptr)
    message = CompleteErrorMessage(message);
  WriteAll(kStderr, "pairloom-merge: " + ShownOnTerminal(message) + "\n");
  return kExitUsage;
}

// A merge of the run's sources, folders and exports alike: each folder as surveyed, each export
// read once for its conversation, both sides assembled without duplicates (two folders stay
// listings, read while the run goes on), then the one builder; the transcript is written once
// the run has succeeded, the summary and the run's counts after it.
int RunSourcesMerge(CommandLine& commandLine, Survey& survey) {
  const bool anyExport = commandLine.AnyExport();
  if (anyExport)
    if (const std::optional<int> status = RunChatStraight(commandLine)) return *status;
  if (anyExport) KeepFreedMemory();
  if (!commandLine.quiet) {
    std::string warnings = SameFolderWarning(commandLine, survey);
    if (!commandLine.leadIsExport)
      warnings += Warnings(WithTrailingSeparator(commandLine.leadFolder), survey.lead);
    if (!commandLine.followerIsExport && !commandLine.followerFolder.empty())
      warnings += Warnings(WithTrailingSeparator(commandLine.followerFolder), survey.follower);
    WriteAll(kStderr, warnings);
  }
  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  const std::function<void(const std::string&)> report = [&progress](const std::string& line) {
    progress.Wipe();
    WriteAll(kStderr, line);
  };
  const OnFault onFault = commandLine.keepGoing ? OnFault::kKeepWhatWasRead : OnFault::kFail;
  std::optional<OpenedExport> exports[2];
  try {
    // Kept while the exports are opened, so that a backup's keys are derived once.
    BackupSecrets secrets = SecretsFor(commandLine, &progress);
    // A side's export, opened for its conversation with the other side: a backup's by the other
    // side's WHO, a chat's and a JSON export's by the authors both options name.
    const auto open = [&](Side side, const std::string& path, SourceKind kind,
                          const std::string& otherSidesWho) {
      if (IsChatKind(kind)) {
        const auto openChat = [&] {
          return OpenChatExport(path, kind, side, commandLine.leadWho, commandLine.followerWho,
                                commandLine.dateOrder);
        };
        try {
          return openChat();
        } catch (const EChatChangedWhileRead& e) {
          if (!commandLine.keepGoing) throw;
          progress.Wipe();
          WriteAll(kStderr, "pairloom-merge: warning: " + ShownOnTerminal(e.Message()) +
                                "; read again as it is now\n");
          return openChat();
        }
      }
      if (kind == SourceKind::kChatJson)
        return OpenJsonExport(path, side, commandLine.leadWho, commandLine.followerWho, progress);
      RequireExport(side == Side::kLead ? "lead" : "follower", path);
      // Told once where both sides are the one export.
      const bool tell = side == Side::kLead || !commandLine.leadIsExport ||
                        commandLine.leadFolder != commandLine.followerFolder;
      progress.Wipe();
      const std::string region = RegionOfExport(commandLine, path, kind, &secrets, tell).region;
      return OpenExportConversation(
          path, kind, side, otherSidesWho, region, progress, onFault,
          [&](const std::string& note) {
            progress.Wipe();
            if (!commandLine.quiet)
              WriteAll(kStderr, "pairloom-merge: note: " + ShownOnTerminal(note) + "\n");
          },
          &secrets);
    };
    if (commandLine.leadIsExport)
      exports[0] =
          open(Side::kLead, commandLine.leadFolder, commandLine.leadKind, commandLine.followerWho);
    if (commandLine.followerIsExport)
      exports[1] = open(Side::kFollower, commandLine.followerFolder, commandLine.followerKind,
                        commandLine.leadWho);
  } catch (const SourceUnusable& e) {
    return RefusedSource(e, &progress);
  } catch (const EExportUnusable& e) {
    return RefusedSource(e, &progress);
  }
  bool cutShort = false;
  std::size_t unreadable = 0;
  for (const auto& exported : exports) {
    if (!exported) continue;
    cutShort = cutShort || exported->cutShort;
    unreadable += exported->counts.unreadable;
    if (const std::string text = ProblemsText(exported->problems, commandLine.quiet); !text.empty())
      report(text);
  }

  std::string leadName = commandLine.leadName;
  std::string followerName = commandLine.followerName;
  for (const auto& exported : exports) {
    if (!exported) continue;
    if (!commandLine.leadNameGiven)
      TakeExportsName(exported->names[0], commandLine.encoding, leadName);
    if (!commandLine.followerNameGiven)
      TakeExportsName(exported->names[1], commandLine.encoding, followerName);
  }
  const FolderParticipant lead(leadName, WithTrailingSeparator(commandLine.leadFolder));
  const FolderParticipant follower(followerName, WithTrailingSeparator(commandLine.followerFolder));
  const std::size_t longestName = std::max(leadName.size(), followerName.size());

  const std::size_t folderMessages[2] = {survey.lead.messages.size(),
                                         survey.follower.messages.size()};
  PairingFigures pairing;
  RunMessages messages;
  if (anyExport) {
    const auto contentOf = [&](int s, FolderSurvey& folder,
                               const std::string& operand) -> ParticipantContent {
      // The messages move into the run; the label stays for the summary.
      if (exports[s])
        return ExportSource{exports[s]->content.label, std::move(exports[s]->content.messages),
                            exports[s]->content.wallClock};
      if (operand.empty()) return NoSource{};
      return FolderSource{WithTrailingSeparator(operand), std::move(folder.messages),
                          commandLine.archiveEncoding};
    };
    messages = AssembleRun(contentOf(0, survey.lead, commandLine.leadFolder),
                           contentOf(1, survey.follower, commandLine.followerFolder),
                           ZoneOf(commandLine), commandLine.matchWindowMs, pairing);
  } else {
    // The survey's listing is the run's: a folder is listed once.
    messages = {
        ParticipantMessages::Folder(lead.Directory(), std::move(survey.lead.messages),
                                    commandLine.archiveEncoding),
        ParticipantMessages::Folder(follower.Directory(), std::move(survey.follower.messages),
                                    commandLine.archiveEncoding)};
  }
  // The survey's names went into the run; its counts stay for the summary.
  survey.lead.messages = MessageNameList();
  survey.follower.messages = MessageNameList();

  // A run of exports gathers the handler's lines (a million may come); a folder's names, which
  // the lines quote, are written as they are.
  RunLines lines(progress, ProgressBar::DrawingFor(kStderr));
  const std::function<void(const std::string&)> reportLine = [&lines](const std::string& line) {
    lines.Add(line);
  };
  ConsoleMessageHandler handler(commandLine.encoding,
                                commandLine.keepGoing ? OnFailure::kKeepGoing : OnFailure::kStop,
                                commandLine.unmappable, anyExport ? reportLine : report);
  TranscriptBuffer buffer;
  if (anyExport) {
    buffer.ReserveBytes(HeldTranscriptBytes(messages, longestName));
    MergeFreedTextsAsTheyGo();
  } else {
    buffer.ReserveForMessages(static_cast<int>(folderMessages[0] + folderMessages[1]), longestName);
  }
  if (!BuildAndWrite(commandLine, lead, follower, std::move(messages), buffer, progress, handler,
                     anyExport ? &lines : nullptr))
    return kExitFailure;

  std::string tail;
  if (commandLine.summary && anyExport) {
    const FolderFigures folders[2] = {{folderMessages[0], survey.lead.skipped.size()},
                                      {folderMessages[1], survey.follower.skipped.size()}};
    const TranscriptFigures made{handler.First(),
                                 handler.Last(),
                                 buffer.DayGroups(),
                                 {handler.LeadLeftOut(), handler.FollowerLeftOut()}};
    tail += FormatSourcesSummary(commandLine, folders, exports, pairing, made);
  } else if (commandLine.summary) {
    tail += FormatSummary(SummariseRun(commandLine, survey, static_cast<int>(folderMessages[0]),
                                       static_cast<int>(folderMessages[1]), handler, buffer));
  }
  tail += CountsOfTheRun(handler);
  if (cutShort)
    tail += "pairloom-merge: an export broke off; the messages before the fault were used\n";
  if (unreadable == 1)
    tail +=
        "pairloom-merge: 1 record of an export could not be read and was dropped; the rest "
        "were used\n";
  else if (unreadable > 1)
    tail += "pairloom-merge: " + std::to_string(unreadable) +
            " records of an export could not be read and were dropped; the rest were used\n";
  WriteAll(kStderr, tail);
  // What --force asked for is no failure; a message left out, or a record dropped, is.
  return handler.LeftOut() > 0 || cutShort || unreadable > 0 ? kExitFailure : kExitSuccess;
}

int RunList(const CommandLine& commandLine) {
  try {
    RequireExport("lead", commandLine.leadFolder);
  } catch (const SourceUnusable& e) {
    return RefusedSource(e, nullptr);
  }
  if (commandLine.leadKind == SourceKind::kChatJson) {
    ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
    const std::string text = JsonChatsText(commandLine.leadFolder, progress, ZoneOf(commandLine));
    progress.Wipe();
    WriteToStdout(text);
    return kExitSuccess;
  }
  if (IsChatKind(commandLine.leadKind)) {
    ChatText chat;
    try {
      chat = ReadChat(commandLine.leadFolder, commandLine.leadKind, commandLine.dateOrder);
    } catch (const EExportUnusable& e) {
      return RefusedSource(e, nullptr);
    }
    if (!commandLine.quiet)
      for (const ExportProblem& problem : chat.problems)
        WriteAll(kStderr, "pairloom-merge: warning: " + ShownOnTerminal(problem.message) + "\n");
    WriteToStdout(ChatAuthorsText(chat));
    return kExitSuccess;
  }
  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  ExportListing listing;
  NumbersRegion numbers;
  try {
    BackupSecrets secrets = SecretsFor(commandLine, &progress);
    numbers = RegionOfExport(commandLine, commandLine.leadFolder, commandLine.leadKind, &secrets);
    listing = ListExport(commandLine.leadFolder, commandLine.leadKind, numbers.region, progress,
                         OnFault::kFail, &secrets);
  } catch (const SourceUnusable& e) {
    return RefusedSource(e, &progress);
  } catch (const EExportUnusable& e) {
    return RefusedSource(e, &progress);
  }
  progress.Wipe();
  // Which phone a backup folder is of, beside its conversations rather than among them.
  if (commandLine.leadKind == SourceKind::kIphoneBackup && !commandLine.quiet) {
    const IphoneBackup backup = FindIphoneBackup(commandLine.leadFolder);
    WriteAll(kStderr, "pairloom-merge: note: " + Quoted(backup.folder) + " is the backup of " +
                          ShownOnTerminal(DescribeBackup(backup)) + "\n");
  }
  if (!commandLine.quiet)
    for (const ExportProblem& problem : listing.problems)
      WriteAll(kStderr, "pairloom-merge: warning: " + ShownOnTerminal(problem.message) + "\n");
  TellNationalSpellingsKept(commandLine, commandLine.leadFolder, numbers, listing);
  WriteToStdout(ConversationListText(listing, ZoneOf(commandLine)));
  return kExitSuccess;
}

int RunCheck(const CommandLine& commandLine, const Survey& survey) {
  WriteAll(kStderr, SameFolderWarning(commandLine, survey));
  const CheckOptions options{commandLine.archiveEncoding, commandLine.encoding,
                             commandLine.unmappable, commandLine.quiet};
  CheckReport report;
  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  BackupSecrets secrets = SecretsFor(commandLine, nullptr);
  // An encrypted backup that can't be opened is refused as a merge would refuse it.
  try {
    if (commandLine.leadIsExport)
      CheckExport(
          commandLine.leadFolder, commandLine.leadKind, commandLine.dateOrder,
          RegionOfExport(commandLine, commandLine.leadFolder, commandLine.leadKind, &secrets)
              .region,
          progress, secrets, report);
    else
      CheckArchive(commandLine.leadFolder, WithTrailingSeparator(commandLine.leadFolder),
                   survey.lead, options, report);
    if (commandLine.followerIsExport)
      CheckExport(
          commandLine.followerFolder, commandLine.followerKind, commandLine.dateOrder,
          RegionOfExport(
              commandLine, commandLine.followerFolder, commandLine.followerKind, &secrets,
              !commandLine.leadIsExport || commandLine.leadFolder != commandLine.followerFolder)
              .region,
          progress, secrets, report);
    else if (!commandLine.followerFolder.empty())
      CheckArchive(commandLine.followerFolder, WithTrailingSeparator(commandLine.followerFolder),
                   survey.follower, options, report);
  } catch (const SourceUnusable& e) {
    return RefusedSource(e, nullptr);
  } catch (const EBackupPasswordNeeded& e) {
    return RefusedSource(e, nullptr);
  } catch (const EWrongBackupPassword& e) {
    return RefusedSource(e, nullptr);
  }
  std::string text;
  for (const std::string& line : report.lines) text += ShownOnTerminal(line) + "\n";
  text += CheckSummaryLine(report) + "\n";
  WriteToStdout(text);
  // A folder that cannot be read ends a merge with the same status, before it begins.
  if (report.unreadableFolders > 0) return kExitUsage;
  return report.errors == 0 ? kExitSuccess : kExitFailure;
}

int Print(const std::string& text) {
  WriteToStdout(text);
  return kExitSuccess;
}

}  // namespace

int RunReportingFailures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& e) {
    WriteAll(kStderr, "pairloom-merge: " + ShownOnTerminal(e.Message()) +
                          "\nTry 'pairloom-merge --help' for more information.\n");
    return kExitUsage;
  } catch (const FolderUnreadable& e) {
    WriteAll(kStderr, "pairloom-merge: " + ShownOnTerminal(e.Message()) + "\n");
    return kExitUsage;
  } catch (const OutputIsSource& e) {
    WriteAll(kStderr, "pairloom-merge: " + e.Message() + "\n");
    return kExitUsage;
  } catch (const EWriteError& e) {
    // The window keeps the bare "Stream write error"; a console user also gets the reason.
    if (e.Error() == 0)
      ReportFailure(e.Message());
    else if (e.KeptCopyNote().empty())
      ReportFailure(e.Message() + ". " + SysErrorMessage(e.Error()));
    else
      ReportFailure(EWriteError().Message() + ". " + SysErrorMessage(e.Error()) + ". " +
                    e.KeptCopyNote());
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

namespace {

// The whole flow, top-down; whatever it throws is ended by RunReportingFailures.
int MergeOrCheck(int argc, char* argv[]) {
  // The command line, whole, before any source is looked at.
  const StandardOutput standardOutput{isatty(kStdout) == 1, LocaleEncoding()};
  CommandLine commandLine = ParseCommandLine(argc, argv, standardOutput);
  SetLargestZipExpansion(commandLine.largestZipExpansion);
  if (commandLine.action == Action::kHelp) return Print(HelpText());
  if (commandLine.action == Action::kVersion) return Print(VersionText());
  // No source is read before the output is known not to be one of them.
  RefuseOutputOverASource(commandLine);
  if (commandLine.action == Action::kList) return RunList(commandLine);
  CheckFolders(commandLine);
  // Each folder listed, once; an export is read by the run that uses it.
  Survey survey = SurveyFolders(commandLine);
  // Then the one thing asked for, from what was listed.
  if (commandLine.action == Action::kCheck) return RunCheck(commandLine, survey);
  ThrowUnlessReadable(commandLine, survey);
  return RunSourcesMerge(commandLine, survey);
}

}  // namespace

int RunMergeProgram(int argc, char* argv[]) {
  return RunReportingFailures([&] { return MergeOrCheck(argc, argv); });
}

}  // namespace pairloom::cli
