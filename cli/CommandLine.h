// SPDX-License-Identifier: GPL-3.0-or-later
// The console merger's command line: GNU-style options parsed into what one invocation does.
// Everything wrong with the command line is a UsageError, which the program reports with exit
// status 2.
#pragma once

#include <cstdint>
#include <string>

#include "base/Errors.h"
#include "base/TextConversion.h"
#include "exports/SourceKind.h"
#include "exports/ZipArchive.h"
#include "exports/chattext/ChatText.h"

namespace pairloom::cli {

class UsageError : public Exception {
 public:
  using Exception::Exception;
};

enum class Action { kMerge, kCheck, kList, kHelp, kVersion };

struct CommandLine {
  Action action = Action::kMerge;
  // In the transcript's bytes, already converted to `encoding`.
  std::string leadName;
  std::string followerName;
  // What the message files hold, and what the transcript is written in.
  TextEncoding archiveEncoding = TextEncoding::kWindows1251;
  TextEncoding encoding = TextEncoding::kWindows1251;
  // False for standard output, also when it was asked for as "-o -".
  bool hasOutput = false;
  std::string outputPath;
  bool summary = false;
  bool keepGoing = false;
  // --force: a character the transcript's encoding lacks is written as '?'.
  Unmappable unmappable = Unmappable::kRefuse;
  bool quiet = false;
  // As given on the command line. A folder or an export each; the follower's is empty when a
  // lead's export alone was given (its owner the lead, the follower the other side).
  std::string leadFolder;
  std::string followerFolder;
  // Which operands are exports, by their content (anything else is taken for a folder).
  bool leadIsExport = false;
  bool followerIsExport = false;
  SourceKind leadKind = SourceKind::kFolder;
  SourceKind followerKind = SourceKind::kFolder;
  // How a chat's dates read where the file leaves it open; kUnknown: the locale's order.
  DateOrder dateOrder = DateOrder::kUnknown;
  // The conversation picked in the lead's export (--follower) and in the follower's (--lead);
  // for a chat, the author names of the follower and the lead.
  std::string followerWho;
  std::string leadWho;
  // Whether the names were given; their UTF-8, for a default taken from an export.
  bool leadNameGiven = false;
  bool followerNameGiven = false;
  // For exports: numbers' region ("" for the locale's), the zone of the transcript's times (""
  // for the system's), and how far apart a sent message and its received copy may be.
  std::string region;
  std::string timeZone;
  std::int64_t matchWindowMs = 2 * 60 * 1000;
  // --max-size: past it, a ZIP entry expanding more than a thousandfold is refused as a bomb.
  std::uint64_t largestZipExpansion = kDefaultLargestExpansion;
  bool AnyExport() const { return leadIsExport || followerIsExport; }
};

// Where the transcript goes when no output file is named: a terminal gets its own encoding
// unless --encoding says otherwise.
struct StandardOutput {
  bool isTerminal = false;
  TextEncoding terminalEncoding = TextEncoding::kWindows1251;
};

// Throws UsageError. With --help or --version the rest of the line is not looked at further.
// Uses getopt_long, so it is not reentrant.
CommandLine ParseCommandLine(int argc, char* argv[], const StandardOutput& standardOutput = {});

// Throws UsageError unless both folders exist and are directories (links followed). Whether
// they can be listed and hold anything is for the run to find out.
void CheckFolders(const CommandLine& commandLine);

// The text of --help, which the manual page repeats.
std::string HelpText();
std::string VersionText();

}  // namespace pairloom::cli
