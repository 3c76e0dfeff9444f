// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/OsServices.h"

#ifndef PAIRLOOM_VERSION
#error "PAIRLOOM_VERSION must be defined by the build"
#endif

namespace pairloom::cli {
namespace {

// The default names, in UTF-8 like any name given on the command line.
constexpr const char* kDefaultLeadName = "Ведущий";
constexpr const char* kDefaultFollowerName = "Ведомый";

enum LongOnly { kLeadName = 256, kFollowerName, kArchiveEncoding };

const option kOptions[] = {
    {"lead-name", required_argument, nullptr, kLeadName},
    {"follower-name", required_argument, nullptr, kFollowerName},
    {"output", required_argument, nullptr, 'o'},
    {"encoding", required_argument, nullptr, 'e'},
    {"archive-encoding", required_argument, nullptr, kArchiveEncoding},
    {"keep-going", no_argument, nullptr, 'k'},
    {"force", no_argument, nullptr, 'f'},
    {"quiet", no_argument, nullptr, 'q'},
    {"check", no_argument, nullptr, 'c'},
    {"summary", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// The leading ':' makes a missing argument come back as ':' so that we word the message.
constexpr const char* kShortOptions = ":o:e:kfqcshV";

Encoding ParseEncoding(const std::string& value) {
  Encoding encoding;
  if (EncodingNamed(value, encoding)) return encoding;
  throw UsageError("invalid encoding '" + value + "' (choose windows-1251 or utf-8)");
}

std::string EncodeOrThrow(const char* option, const std::string& utf8, Encoding encoding) {
  std::string bytes;
  const std::string given = std::string("the name given with ") + option;
  switch (EncodeName(utf8, encoding, bytes)) {
    case NameProblem::kNone:
      return bytes;
    case NameProblem::kEmpty:
      throw UsageError(given + " is empty");
    case NameProblem::kLineBreakOrTab:
      throw UsageError(given + " holds a TAB or a line break, which would break its lines");
    case NameProblem::kNotUtf8:
      throw UsageError(given + " is not valid UTF-8");
    case NameProblem::kNotInWindows1251:
      throw UsageError(given +
                       " holds a character that Windows-1251 lacks; "
                       "with -e utf-8 the transcript is written in UTF-8");
  }
  return bytes;
}

// The option as the user wrote it, for messages about it.
std::string OffendingOption(char* argv[], int index, int shortOption) {
  const std::string word = argv[index];
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  return std::string("-") + static_cast<char>(shortOption);
}

void CheckFolder(const char* role, const std::string& folder) {
  if (folder.empty()) throw UsageError(std::string("the ") + role + " folder is empty");
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    const int error = errno;
    throw UsageError(std::string("the ") + role + " folder '" + folder +
                     "' cannot be used: " + SysErrorMessage(error));
  }
  if (!S_ISDIR(info.st_mode))
    throw UsageError(std::string("the ") + role + " folder '" + folder + "' is not a folder");
}

}  // namespace

CommandLine ParseCommandLine(int argc, char* argv[], const StandardOutput& standardOutput) {
  CommandLine result;
  bool encodingGiven = false;
  bool outputGiven = false;
  std::string leadName = kDefaultLeadName;
  std::string followerName = kDefaultFollowerName;
  const char* leadOption = "the default";
  const char* followerOption = "the default";

  opterr = 0;
  optind = 0;  // glibc: start afresh, also after an earlier parse.
  for (;;) {
    const int current = optind == 0 ? 1 : optind;
    const int c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case kLeadName:
        leadName = optarg;
        leadOption = "--lead-name";
        break;
      case kFollowerName:
        followerName = optarg;
        followerOption = "--follower-name";
        break;
      case 'o':
        // Told at once, before any folder is read: an empty name can never be created.
        if (*optarg == '\0') throw UsageError("the output file name is empty");
        outputGiven = true;
        result.hasOutput = std::string(optarg) != "-";
        result.outputPath = result.hasOutput ? optarg : "";
        break;
      case 'e':
        result.encoding = ParseEncoding(optarg);
        encodingGiven = true;
        break;
      case kArchiveEncoding:
        result.archiveEncoding = ParseEncoding(optarg);
        break;
      case 'k':
        result.keepGoing = true;
        break;
      case 'f':
        result.unmappable = Unmappable::kQuestionMark;
        break;
      case 'q':
        result.quiet = true;
        break;
      case 'c':
        result.action = Action::kCheck;
        break;
      case 's':
        result.summary = true;
        break;
      case 'h':
        result.action = Action::kHelp;
        return result;
      case 'V':
        result.action = Action::kVersion;
        return result;
      case ':':
        throw UsageError("option '" + OffendingOption(argv, optind - 1, optopt) +
                         "' requires an argument");
      default: {
        // An unknown short option sits somewhere inside a bundle; a long one is the word itself.
        const int index = optind > current ? optind - 1 : current;
        const std::string word = index < argc ? argv[index] : "";
        if (optopt != 0 && word.rfind("--", 0) != 0)
          throw UsageError(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        if (word.find('=') != std::string::npos && optopt != 0)
          throw UsageError("option '" + word.substr(0, word.find('=')) +
                           "' doesn't allow an argument");
        throw UsageError("unrecognized option '" + word + "'");
      }
    }
  }

  const int operands = argc - optind;
  if (operands < 2)
    throw UsageError(operands == 0 ? "missing LEAD_FOLDER and FOLLOWER_FOLDER"
                                   : "missing FOLLOWER_FOLDER");
  if (operands > 2) throw UsageError(std::string("too many operands: '") + argv[optind + 2] + "'");
  result.leadFolder = argv[optind];
  result.followerFolder = argv[optind + 1];

  if (result.action == Action::kCheck && outputGiven)
    throw UsageError("--check writes no transcript; it cannot be combined with --output");
  if (result.action == Action::kCheck && result.summary)
    throw UsageError("--check cannot be combined with --summary");

  // A transcript shown on a terminal is written so that the terminal can show it.
  if (!encodingGiven && result.action == Action::kMerge && !result.hasOutput &&
      standardOutput.isTerminal)
    result.encoding = standardOutput.terminalEncoding;

  result.leadName = EncodeOrThrow(leadOption, leadName, result.encoding);
  result.followerName = EncodeOrThrow(followerOption, followerName, result.encoding);
  return result;
}

void CheckFolders(const CommandLine& commandLine) {
  CheckFolder("lead", commandLine.leadFolder);
  CheckFolder("follower", commandLine.followerFolder);
}

std::string HelpText() {
  return "Usage: pairloom-merge [OPTION]... LEAD_FOLDER FOLLOWER_FOLDER\n"
         "  or:  pairloom-merge --check [OPTION]... LEAD_FOLDER FOLLOWER_FOLDER\n"
         "Merge two message archives, one file YYYYMMDDHHNN.txt per message, into one\n"
         "transcript in time order, grouped by day.\n"
         "\n"
         "Mandatory arguments to long options are mandatory for short options too.\n"
         "      --lead-name=NAME      name of the lead participant (default \"Ведущий\")\n"
         "      --follower-name=NAME  name of the follower participant (default \"Ведомый\")\n"
         "  -o, --output=FILE         write the transcript to FILE, created or replaced,\n"
         "                            instead of standard output ('-' is standard output)\n"
         "      --archive-encoding=ENCODING\n"
         "                            what the message files hold: windows-1251 (default)\n"
         "                            or utf-8\n"
         "  -e, --encoding=ENCODING   what the transcript, names and texts alike, is\n"
         "                            written in: windows-1251 (default) or utf-8\n"
         "  -k, --keep-going          leave out a message that cannot be read, whose name\n"
         "                            is no valid date and time or whose text the\n"
         "                            encodings cannot carry, report it and go on\n"
         "  -f, --force               write '?' for each character the transcript's\n"
         "                            encoding lacks, instead of refusing the text\n"
         "  -q, --quiet               no warnings (entries passed over, the same folder\n"
         "                            given twice); --check counts its warnings but does\n"
         "                            not list them\n"
         "  -c, --check               list every problem of both archives instead of\n"
         "                            merging them; writes no transcript\n"
         "  -s, --summary             after the run, print figures about it on standard\n"
         "                            error\n"
         "  -h, --help                display this help and exit\n"
         "  -V, --version             output version information and exit\n"
         "\n"
         "Options combine freely, except that --check takes neither --output nor\n"
         "--summary (it writes no transcript and lists its own figures); --help and\n"
         "--version ignore the rest of the line.\n"
         "\n"
         "The transcript: a header line DD.MM.YYYY opens each day, with a blank line\n"
         "before every header but the first. Each message is one line, 'HH:NN, NAME:'\n"
         "and a TAB, then its text with its line breaks turned into spaces. A day runs\n"
         "until 03:00 of the next, so that late-night messages stay with the evening\n"
         "before. On the same minute the follower's message comes first. Every line\n"
         "ends in CR LF.\n"
         "\n"
         "Encodings are named as iconv names them, letter case ignored: windows-1251,\n"
         "cp1251 or ms-cyrl; utf-8 or utf8. With the same encoding on both sides, texts\n"
         "are copied byte for byte. Windows-1251 to UTF-8 loses nothing. UTF-8 to\n"
         "Windows-1251 refuses a text holding a character Windows-1251 lacks, naming\n"
         "its file; with --force each such character is written as '?'. A message file\n"
         "that is not valid UTF-8 under --archive-encoding=utf-8 fails the run. When\n"
         "standard output is a terminal and no --encoding is given, the transcript is\n"
         "written in the terminal's encoding (its locale's codeset, when that is UTF-8);\n"
         "a file or a pipe gets windows-1251. To page through a transcript on Linux:\n"
         "  pairloom-merge -e utf-8 LEAD_FOLDER FOLLOWER_FOLDER | less\n"
         "  iconv -f windows-1251 -t utf-8 FILE | less\n"
         "\n"
         "Names are given in UTF-8 and hold no TAB or line break. An argument '--' ends\n"
         "the options, for folders whose names begin with '-'. Each folder must hold\n"
         "something named *.txt. A message file is named YYYYMMDDHHNN.txt, with \".txt\"\n"
         "in any letter case (.TXT too); other entries named *.txt are passed over with\n"
         "a warning. A progress bar is shown on standard error when it is a terminal and\n"
         "the run has more than 128 messages.\n"
         "\n"
         "Exit status: 0 on success (also when --force wrote '?'), 1 when the run failed,\n"
         "left messages out or --check found an error, 2 on a usage error or a folder\n"
         "that cannot be read, in a merge and under --check alike.\n"
         "\n"
         "Example:\n"
         "  pairloom-merge --lead-name=Anna --follower-name Boris -o chat.txt Anna/ Boris/\n";
}

std::string VersionText() {
  return std::string("pairloom-merge ") + PAIRLOOM_VERSION +
         "\n"
         "Copyright (C) 2026 Pairloom team.\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace pairloom::cli
