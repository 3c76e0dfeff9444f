// The console merger's command line: GNU-style options parsed into what one invocation does.
// Everything wrong with the command line is a UsageError, which the program reports with exit
// status 2.
#pragma once

#include <string>

#include "base/Errors.h"
#include "cli/NameEncoding.h"

namespace pairloom::cli {

class UsageError : public Exception {
 public:
  using Exception::Exception;
};

enum class Action { kMerge, kCheck, kHelp, kVersion };

struct CommandLine {
  Action action = Action::kMerge;
  // In the transcript's bytes, already converted to `encoding`.
  std::string leadName;
  std::string followerName;
  NameEncoding encoding = NameEncoding::kWindows1251;
  bool hasOutput = false;
  std::string outputPath;
  bool summary = false;
  // As given on the command line.
  std::string leadFolder;
  std::string followerFolder;
};

// Throws UsageError. With --help or --version the rest of the line is not looked at further.
// Uses getopt_long, so it is not reentrant.
CommandLine ParseCommandLine(int argc, char* argv[]);

// Throws UsageError unless both folders exist and are directories (links followed).
void CheckFolders(const CommandLine& commandLine);

// The text of --help, which the manual page repeats.
std::string HelpText();
std::string VersionText();

}  // namespace pairloom::cli
