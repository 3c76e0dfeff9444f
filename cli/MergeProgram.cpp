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
#include "base/Beside.h"
#include "base/Errors.h"
#include "base/OsServices.h"
#include "base/PosixFile.h"
#include "cli/ArchiveListing.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleMessageHandler.h"
#include "cli/ExportSources.h"
#include "cli/ProgressBar.h"
#include "cli/TerminalText.h"
#include "cli/TranscriptBuffer.h"
#include "exports/PhoneNumbers.h"
#include "exports/chatjson/ChatJson.h"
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
    follower = RunBeside([directory = WithTrailingSeparator(commandLine.followerFolder)] {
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

int RunMerge(const CommandLine& commandLine, Survey& survey) {
  const FolderParticipant lead(commandLine.leadName, WithTrailingSeparator(commandLine.leadFolder));
  const FolderParticipant follower(commandLine.followerName,
                                   WithTrailingSeparator(commandLine.followerFolder));
  if (!commandLine.quiet)
    WriteAll(kStderr, SameFolderWarning(commandLine, survey) +
                          Warnings(lead.Directory(), survey.lead) +
                          Warnings(follower.Directory(), survey.follower));

  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  const std::function<void(const std::string&)> report = [&progress](const std::string& line) {
    progress.Wipe();
    WriteAll(kStderr, line);
  };
  ConsoleMessageHandler handler(commandLine.encoding,
                                commandLine.keepGoing ? OnFailure::kKeepGoing : OnFailure::kStop,
                                commandLine.unmappable, report);
  const int leadMessages = static_cast<int>(survey.lead.messages.size());
  const int followerMessages = static_cast<int>(survey.follower.messages.size());
  TranscriptBuffer buffer;
  buffer.ReserveForMessages(leadMessages + followerMessages,
                            std::max(commandLine.leadName.size(), commandLine.followerName.size()));
  // The survey's listing is the run's: a folder is listed once.
  RunMessages messages{
      ParticipantMessages::Folder(lead.Directory(), std::move(survey.lead.messages),
                                  commandLine.archiveEncoding),
      ParticipantMessages::Folder(follower.Directory(), std::move(survey.follower.messages),
                                  commandLine.archiveEncoding)};
  if (!BuildAndWrite(commandLine, lead, follower, std::move(messages), buffer, progress, handler))
    return kExitFailure;

  std::string tail;
  if (commandLine.summary)
    tail += FormatSummary(
        SummariseRun(commandLine, survey, leadMessages, followerMessages, handler, buffer));
  tail += CountsOfTheRun(handler);
  WriteAll(kStderr, tail);
  // What --force asked for is no failure; a message left out is.
  return handler.LeftOut() > 0 ? kExitFailure : kExitSuccess;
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
                             SourceKind kind, bool tell = true) {
  const std::string locale = RegionFromLocale();
  NumbersRegion numbers = RegionForExport(path, kind, commandLine.region, locale);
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
void TakeExportsName(const std::string& utf8, Encoding encoding, std::string& name) {
  std::string bytes;
  if (!utf8.empty() && EncodeName(utf8, encoding, bytes) == NameProblem::kNone &&
      bytes.find_first_of("\t\r\n") == std::string::npos)
    name = bytes;
}

std::string ExportCountsText(const ExportCounts& counts) {
  std::string text;
  const auto add = [&text](std::size_t n, const char* what) {
    if (n == 0) return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  add(counts.drafts, "drafts");
  add(counts.outbox, "in the outbox");
  add(counts.failed, "failed");
  add(counts.queued, "queued");
  add(counts.otherTypes, "of other types");
  add(counts.repeated, "repeated records");
  add(counts.reactions, "reactions");
  add(counts.events, "group events");
  add(counts.unsent, "unsent");
  add(counts.empty, "empty records");
  return text.empty() ? "none" : text;
}

// What a run with an export tells with --summary: each source, what was left out of it, the
// copies paired away, and the transcript's span.
std::string FormatSourcesSummary(const CommandLine& commandLine, const Survey& survey,
                                 const std::size_t (&folderMessages)[2],
                                 const std::optional<OpenedExport> (&exports)[2],
                                 const PairingFigures& pairing,
                                 const ConsoleMessageHandler& handler,
                                 const TranscriptBuffer& buffer) {
  std::string text;
  const char* roles[2] = {"lead", "follower"};
  const std::string* operands[2] = {&commandLine.leadFolder, &commandLine.followerFolder};
  const FolderSurvey* surveys[2] = {&survey.lead, &survey.follower};
  const int leftOut[2] = {handler.LeadLeftOut(), handler.FollowerLeftOut()};
  for (int s = 0; s < 2; ++s) {
    std::string line = std::string(roles[s]) + " ";
    if (exports[s]) {
      const OpenedExport& e = *exports[s];
      line += ShownOnTerminal(e.content.label) + ": sent " + std::to_string(e.conversation.sent) +
              ", received " + std::to_string(e.conversation.received) +
              ", left out of the export: " + ExportCountsText(e.counts);
      if (e.notices > 0) line += ", " + std::to_string(e.notices) + " notices";
    } else if (operands[s]->empty()) {
      line += "(no source of its own): its messages from the lead's export";
    } else {
      line += WithTrailingSeparator(*operands[s]) + ": messages " +
              std::to_string(folderMessages[s]) + ", skipped .txt entries " +
              std::to_string(surveys[s]->skipped.size());
    }
    line += ", duplicates dropped " + std::to_string(pairing.duplicatesDropped[s]) +
            ", copies kept unpaired " + std::to_string(pairing.copiesUnpaired[s]);
    if (commandLine.keepGoing) line += ", left out " + std::to_string(leftOut[s]);
    text += line + "\n";
  }
  text += "first message: " + (handler.First() ? FormatTimeStamp(*handler.First()) : "none") + "\n";
  text += "last message: " + (handler.Last() ? FormatTimeStamp(*handler.Last()) : "none") + "\n";
  text += "day groups: " + std::to_string(buffer.DayGroups()) + "\n";
  return text;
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

// A chat exported as text that holds both sides of the run, its transcript made straight from its
// bytes where that gives the held road's run exactly (MakeChatTranscript); nullopt leaves the run
// to the held road, which also tells whatever there is to tell. The held road's progress bar and
// --summary stay its own.
std::optional<int> RunChatStraight(const CommandLine& commandLine) {
  if (!commandLine.leadIsExport || !IsChatKind(commandLine.leadKind) ||
      commandLine.followerIsExport || !commandLine.followerFolder.empty() || commandLine.summary ||
      ProgressBar::DrawingFor(kStderr) == Drawing::kOn)
    return std::nullopt;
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
  WriteAll(kStderr, ProblemsText(made->chat.problems, commandLine.quiet));
  if (commandLine.hasOutput && !LeadsToStandardOutputStream(commandLine.outputPath))
    WriteTranscriptFile(commandLine.outputPath, ContentPieces(made->Pieces()));
  else
    for (const std::string& piece : made->parts) WriteToStdout(piece);
  return kExitSuccess;
}

// A merge with an export on either side: each folder as surveyed, each export read once for
// its conversation, both sides assembled without duplicates, then the one builder.
int RunSourcesMerge(CommandLine& commandLine, Survey& survey) {
  if (const std::optional<int> status = RunChatStraight(commandLine)) return *status;
  KeepFreedMemory();
  if (!commandLine.quiet) {
    std::string warnings;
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
  const TimeZone zone = ZoneOf(commandLine);
  std::optional<OpenedExport> exports[2];
  try {
    const auto open = [&](Side side, const std::string& path, SourceKind kind,
                          const std::string& who) {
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
      const std::string region = RegionOfExport(commandLine, path, kind, tell).region;
      return OpenExportConversation(
          path, kind, side, who, region, progress, onFault, [&](const std::string& note) {
            progress.Wipe();
            if (!commandLine.quiet)
              WriteAll(kStderr, "pairloom-merge: note: " + ShownOnTerminal(note) + "\n");
          });
    };
    if (commandLine.leadIsExport)
      exports[0] =
          open(Side::kLead, commandLine.leadFolder, commandLine.leadKind, commandLine.followerWho);
    if (commandLine.followerIsExport)
      exports[1] = open(Side::kFollower, commandLine.followerFolder, commandLine.followerKind,
                        commandLine.leadWho);
  } catch (const SourceUnusable& e) {
    progress.Wipe();
    WriteAll(kStderr, "pairloom-merge: " + ShownOnTerminal(e.Message()) + "\n");
    return kExitUsage;
  } catch (const EExportUnusable& e) {
    progress.Wipe();
    WriteAll(kStderr,
             "pairloom-merge: " + ShownOnTerminal(CompleteErrorMessage(e.Message())) + "\n");
    return kExitUsage;
  }
  bool cutShort = false;
  for (const auto& exported : exports) {
    if (!exported) continue;
    cutShort = cutShort || exported->cutShort;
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
  const std::size_t folderMessages[2] = {survey.lead.messages.size(),
                                         survey.follower.messages.size()};
  PairingFigures pairing;
  RunMessages messages = AssembleRun(contentOf(0, survey.lead, commandLine.leadFolder),
                                     contentOf(1, survey.follower, commandLine.followerFolder),
                                     zone, commandLine.matchWindowMs, pairing);
  // The survey's names went into the run; its counts stay for the summary.
  survey.lead.messages = MessageNameList();
  survey.follower.messages = MessageNameList();

  RunLines lines(progress, ProgressBar::DrawingFor(kStderr));
  const std::function<void(const std::string&)> reportLine = [&lines](const std::string& line) {
    lines.Add(line);
  };
  ConsoleMessageHandler handler(commandLine.encoding,
                                commandLine.keepGoing ? OnFailure::kKeepGoing : OnFailure::kStop,
                                commandLine.unmappable, reportLine);
  TranscriptBuffer buffer;
  buffer.ReserveBytes(
      HeldTranscriptBytes(messages, std::max(leadName.size(), followerName.size())));
  MergeFreedTextsAsTheyGo();
  if (!BuildAndWrite(commandLine, lead, follower, std::move(messages), buffer, progress, handler,
                     &lines))
    return kExitFailure;

  std::string tail;
  if (commandLine.summary)
    tail += FormatSourcesSummary(commandLine, survey, folderMessages, exports, pairing, handler,
                                 buffer);
  tail += CountsOfTheRun(handler);
  if (cutShort)
    tail += "pairloom-merge: an export broke off; the messages before the fault were used\n";
  WriteAll(kStderr, tail);
  return handler.LeftOut() > 0 || cutShort ? kExitFailure : kExitSuccess;
}

// --check of an export: every problem of reading it whole, each group it holds, and what it
// leaves out, as lines of the same shape as a folder's.
void CheckExport(const std::string& path, SourceKind kind, DateOrder order,
                 const std::string& region, CheckReport& report) {
  if (kind == SourceKind::kChatJson) {
    try {
      for (const JsonChat& chat : ReadJsonExport(path, "", false).chats) {
        report.messages += static_cast<int>(chat.messages);
        if (chat.undated > 0) {
          report.lines.push_back(
              Quoted(path) + ": error: chat " + chat.name + ": " + chat.firstUndated +
              (chat.undated > 1
                   ? " (and " + std::to_string(chat.undated - 1) + " more without a usable time)"
                   : std::string()));
          report.errors += static_cast<int>(chat.undated);
        }
        if (!chat.group) continue;
        report.lines.push_back(Quoted(path) + ": warning: group chat " + chat.name + " (" +
                               chat.id + "): listed, never merged");
        ++report.warnings;
      }
    } catch (const EExportError& e) {
      report.lines.push_back(Quoted(path) + ": error: " + e.Message());
      ++report.errors;
    }
    return;
  }
  if (IsChatKind(kind)) {
    try {
      const ChatText chat = ReadChat(path, kind, order);
      report.messages += static_cast<int>(chat.messages.size());
      for (const ExportProblem& problem : chat.problems) {
        report.lines.push_back(Quoted(path) + ": warning: " + problem.message);
        ++report.warnings;
      }
      if (chat.authors.size() > 2) {
        report.lines.push_back(Quoted(path) + ": warning: a group chat of " +
                               std::to_string(chat.authors.size()) +
                               " authors: listed, never merged");
        ++report.warnings;
      }
    } catch (const EExportError& e) {
      report.lines.push_back(Quoted(path) + ": error: " + e.Message());
      ++report.errors;
    }
    return;
  }
  ProgressBar progress(kStderr, ProgressBar::DrawingFor(kStderr));
  const ExportListing listing = ListExport(path, kind, region, progress, OnFault::kKeepWhatWasRead);
  for (const ExportProblem& problem : listing.problems) {
    const bool error = problem.kind == ExportProblem::Kind::kError;
    report.lines.push_back(problem.message.rfind(path, 0) == 0
                               ? problem.message
                               : Quoted(path) + ": " + (error ? "error: " : "warning: ") +
                                     problem.message);
    (error ? report.errors : report.warnings) += 1;
  }
  for (const Conversation& c : listing.conversations) {
    report.messages += static_cast<int>(c.sent + c.received);
    // The earliest and latest times tell whether any of the conversation's is none to use.
    if (!IsExportTime(c.first) || !IsExportTime(c.last)) {
      report.lines.push_back(Quoted(path) + ": error: conversation " + DescribeConversation(c) +
                             ": a message's time is outside the years 1970 to 9999");
      ++report.errors;
    }
    if (!c.group) continue;
    report.lines.push_back(Quoted(path) + ": warning: group conversation " +
                           DescribeConversation(c) + ": listed, never merged");
    ++report.warnings;
  }
  if (listing.counts.otherTypes > 0) {
    report.lines.push_back(Quoted(path) +
                           ": warning: " + std::to_string(listing.counts.otherTypes) +
                           " records of unknown types left out");
    ++report.warnings;
  }
}

int RunList(const CommandLine& commandLine) {
  try {
    RequireExport("lead", commandLine.leadFolder);
  } catch (const SourceUnusable& e) {
    WriteAll(kStderr, "pairloom-merge: " + ShownOnTerminal(e.Message()) + "\n");
    return kExitUsage;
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
      WriteAll(kStderr,
               "pairloom-merge: " + ShownOnTerminal(CompleteErrorMessage(e.Message())) + "\n");
      return kExitUsage;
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
    numbers = RegionOfExport(commandLine, commandLine.leadFolder, commandLine.leadKind);
    listing = ListExport(commandLine.leadFolder, commandLine.leadKind, numbers.region, progress,
                         OnFault::kFail);
  } catch (const EExportUnusable& e) {
    progress.Wipe();
    WriteAll(kStderr,
             "pairloom-merge: " + ShownOnTerminal(CompleteErrorMessage(e.Message())) + "\n");
    return kExitUsage;
  }
  progress.Wipe();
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
  if (commandLine.leadIsExport)
    CheckExport(commandLine.leadFolder, commandLine.leadKind, commandLine.dateOrder,
                RegionOfExport(commandLine, commandLine.leadFolder, commandLine.leadKind).region,
                report);
  else
    CheckArchive(commandLine.leadFolder, WithTrailingSeparator(commandLine.leadFolder), survey.lead,
                 options, report);
  if (commandLine.followerIsExport)
    CheckExport(commandLine.followerFolder, commandLine.followerKind, commandLine.dateOrder,
                RegionOfExport(commandLine, commandLine.followerFolder, commandLine.followerKind,
                               !commandLine.leadIsExport ||
                                   commandLine.leadFolder != commandLine.followerFolder)
                    .region,
                report);
  else if (!commandLine.followerFolder.empty())
    CheckArchive(commandLine.followerFolder, WithTrailingSeparator(commandLine.followerFolder),
                 survey.follower, options, report);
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
  if (commandLine.AnyExport()) return RunSourcesMerge(commandLine, survey);
  return RunMerge(commandLine, survey);
}

}  // namespace

int RunMergeProgram(int argc, char* argv[]) {
  return RunReportingFailures([&] { return MergeOrCheck(argc, argv); });
}

}  // namespace pairloom::cli
