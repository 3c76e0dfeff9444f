// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "base/OsServices.h"
#include "base/TimeZone.h"
#include "exports/SourceKind.h"

#ifndef PAIRLOOM_VERSION
#error "PAIRLOOM_VERSION must be defined by the build"
#endif

namespace pairloom::cli {
namespace {

// The default names, in UTF-8 like any name given on the command line.
constexpr const char* kDefaultLeadName = "Ведущий";
constexpr const char* kDefaultFollowerName = "Ведомый";

enum LongOnly {
  kLeadName = 256,
  kFollowerName,
  kArchiveEncoding,
  kLead,
  kFollower,
  kList,
  kRegion,
  kTimeZone,
  kMatchWindow,
  kDateOrder,
  kMaxSize,
  kPasswordFile
};

const option kOptions[] = {
    {"lead-name", required_argument, nullptr, kLeadName},
    {"follower-name", required_argument, nullptr, kFollowerName},
    {"output", required_argument, nullptr, 'o'},
    {"encoding", required_argument, nullptr, 'e'},
    {"archive-encoding", required_argument, nullptr, kArchiveEncoding},
    {"lead", required_argument, nullptr, kLead},
    {"follower", required_argument, nullptr, kFollower},
    {"list", no_argument, nullptr, kList},
    {"region", required_argument, nullptr, kRegion},
    {"timezone", required_argument, nullptr, kTimeZone},
    {"match-window", required_argument, nullptr, kMatchWindow},
    {"date-order", required_argument, nullptr, kDateOrder},
    {"max-size", required_argument, nullptr, kMaxSize},
    {"password-file", required_argument, nullptr, kPasswordFile},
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

TextEncoding ParseEncoding(const std::string& value) {
  TextEncoding encoding;
  if (EncodingNamed(value, encoding)) return encoding;
  throw UsageError("invalid encoding '" + value + "' (choose windows-1251 or utf-8)");
}

std::string EncodeOrThrow(const char* option, const std::string& utf8, TextEncoding encoding) {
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

// "120", "90s", "2m", "1h": a span of time, in seconds unless a unit follows.
std::int64_t ParseMatchWindow(const std::string& value) {
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  const std::string unit = value.substr(digits);
  std::int64_t scale = 0;
  if (unit.empty() || unit == "s")
    scale = 1000;
  else if (unit == "m" || unit == "min")
    scale = 60 * 1000;
  else if (unit == "h")
    scale = 60 * 60 * 1000;
  if (digits == 0 || digits > 6 || scale == 0)
    throw UsageError("invalid match window '" + value +
                     "' (seconds, or a number followed by s, m or h)");
  return std::stoll(value.substr(0, digits)) * scale;
}

// Bytes, or a number followed by K, M or G (powers of 1024).
std::uint64_t ParseMaxSize(const std::string& value) {
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  const std::string unit = value.substr(digits);
  int shift = -1;
  if (unit.empty())
    shift = 0;
  else if (unit == "K" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "m")
    shift = 20;
  else if (unit == "G" || unit == "g")
    shift = 30;
  // Up to 2^50 bytes at most: a bound no larger than any file a system holds, and no overflow.
  const std::uint64_t number =
      digits == 0 || digits > 15 ? 0 : std::stoull(value.substr(0, digits));
  if (shift < 0 || number == 0 || number > (std::uint64_t{1} << (50 - shift)))
    throw UsageError("invalid size '" + value + "' (bytes, or a number followed by K, M or G)");
  return number << shift;
}

std::string ParseRegion(const std::string& value) {
  if (value.size() != 2 || !std::isalpha(static_cast<unsigned char>(value[0])) ||
      !std::isalpha(static_cast<unsigned char>(value[1])))
    throw UsageError("invalid region '" + value + "' (a two-letter country code, such as RU)");
  std::string region = value;
  for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return region;
}

// The kind of an operand; anything that is no export is taken for a folder, and the folder
// checks say what is wrong with it.
SourceKind KindOf(const std::string& path) {
  const DetectedSource detected = DetectSource(path);
  // A file that is there but can't be read says why, as one that is not there does, instead of
  // being taken for no export at all.
  if (detected.error != 0 && detected.error != ENOENT && detected.error != ENOTDIR)
    throw UsageError("cannot open '" + path + "': " + SysErrorMessage(detected.error));
  return detected.kind == SourceKind::kUnrecognised ? SourceKind::kFolder : detected.kind;
}

DateOrder ParseDateOrder(const std::string& value) {
  if (value == "dmy") return DateOrder::kDayMonthYear;
  if (value == "mdy") return DateOrder::kMonthDayYear;
  if (value == "ymd") return DateOrder::kYearMonthDay;
  throw UsageError("invalid date order '" + value + "' (choose dmy, mdy or ymd)");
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
    throw UsageError("cannot open '" + folder + "': " + SysErrorMessage(error));
  }
  if (!S_ISDIR(info.st_mode))
    throw UsageError(std::string("the ") + role + " source '" + folder +
                     "' is neither a folder nor an export Pairloom reads; it reads " +
                     KindsPairloomReads());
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
        result.leadNameGiven = true;
        break;
      case kFollowerName:
        followerName = optarg;
        followerOption = "--follower-name";
        result.followerNameGiven = true;
        break;
      case kLead:
        if (*optarg == '\0') throw UsageError("the conversation given with --lead is empty");
        result.leadWho = optarg;
        break;
      case kFollower:
        if (*optarg == '\0') throw UsageError("the conversation given with --follower is empty");
        result.followerWho = optarg;
        break;
      case kList:
        result.action = Action::kList;
        break;
      case kRegion:
        result.region = ParseRegion(optarg);
        break;
      case kTimeZone:
        if (!TimeZone::Named(optarg))
          throw UsageError(std::string("unknown time zone '") + optarg +
                           "' (an IANA name, such as Europe/Moscow)");
        result.timeZone = optarg;
        break;
      case kMatchWindow:
        result.matchWindowMs = ParseMatchWindow(optarg);
        break;
      case kDateOrder:
        result.dateOrder = ParseDateOrder(optarg);
        break;
      case kMaxSize:
        result.largestZipExpansion = ParseMaxSize(optarg);
        break;
      case kPasswordFile:
        if (*optarg == '\0') throw UsageError("the file given with --password-file is empty");
        result.passwordFile = optarg;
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
  if (result.action == Action::kList) {
    if (operands != 1)
      throw UsageError(operands == 0 ? "--list needs the EXPORT to list"
                                     : "--list lists one EXPORT at a time");
    result.leadFolder = argv[optind];
    result.leadKind = KindOf(result.leadFolder);
    result.leadIsExport = result.leadKind != SourceKind::kFolder;
    return result;
  }
  if (operands == 0) throw UsageError("missing LEAD_FOLDER and FOLLOWER_FOLDER");
  if (operands > 2) throw UsageError(std::string("too many operands: '") + argv[optind + 2] + "'");
  result.leadFolder = argv[optind];
  result.leadKind = KindOf(result.leadFolder);
  result.leadIsExport = result.leadKind != SourceKind::kFolder;
  if (operands == 2) {
    result.followerFolder = argv[optind + 1];
    result.followerKind = KindOf(result.followerFolder);
    result.followerIsExport = result.followerKind != SourceKind::kFolder;
  } else if (!result.leadIsExport) {
    // One export holds both sides; one folder holds only its owner's.
    struct stat info;
    if (stat(result.leadFolder.c_str(), &info) != 0) {
      const int error = errno;
      throw UsageError("cannot open '" + result.leadFolder + "': " + SysErrorMessage(error));
    }
    if (!S_ISDIR(info.st_mode))
      throw UsageError("'" + result.leadFolder + "' is no export Pairloom reads; it reads " +
                       KindsPairloomReads());
    throw UsageError("missing FOLLOWER_FOLDER");
  }
  // In a chat's export --lead and --follower name authors; either tells both apart.
  const bool anyChat = IsChatKind(result.leadKind) || IsChatKind(result.followerKind) ||
                       result.leadKind == SourceKind::kChatJson ||
                       result.followerKind == SourceKind::kChatJson;
  if (!result.followerWho.empty() && !result.leadIsExport && !anyChat)
    throw UsageError("--follower picks a conversation in the lead's export, but '" +
                     result.leadFolder + "' is no export");
  if (!result.leadWho.empty() && !result.followerIsExport && !anyChat)
    throw UsageError("--lead picks a conversation in the follower's export, but " +
                     (operands == 2 ? "'" + result.followerFolder + "' is no export"
                                    : std::string("no follower's source was given")));
  if (result.action == Action::kCheck && outputGiven)
    throw UsageError("--check writes no transcript; it cannot be combined with --output");
  if (result.action == Action::kCheck && result.summary)
    throw UsageError("--check cannot be combined with --summary");

  // An export's text is Unicode: a file or pipe gets UTF-8 unless told otherwise.
  if (!encodingGiven && result.AnyExport()) result.encoding = TextEncoding::kUtf8;
  // A transcript shown on a terminal is written so that the terminal can show it.
  if (!encodingGiven && result.action == Action::kMerge && !result.hasOutput &&
      standardOutput.isTerminal)
    result.encoding = standardOutput.terminalEncoding;

  result.leadName = EncodeOrThrow(leadOption, leadName, result.encoding);
  result.followerName = EncodeOrThrow(followerOption, followerName, result.encoding);
  return result;
}

void CheckFolders(const CommandLine& commandLine) {
  if (!commandLine.leadIsExport) CheckFolder("lead", commandLine.leadFolder);
  if (!commandLine.followerIsExport && !commandLine.followerFolder.empty())
    CheckFolder("follower", commandLine.followerFolder);
}

std::string HelpText() {
  return "Usage: pairloom-merge [OPTION]... LEAD_FOLDER FOLLOWER_FOLDER\n"
         "  or:  pairloom-merge [OPTION]... --follower=WHO LEAD_EXPORT [FOLLOWER_SOURCE]\n"
         "  or:  pairloom-merge [OPTION]... --lead=WHO LEAD_FOLDER FOLLOWER_EXPORT\n"
         "  or:  pairloom-merge --list EXPORT\n"
         "  or:  pairloom-merge --check [OPTION]... LEAD_FOLDER FOLLOWER_FOLDER\n"
         "Merge two message archives, one file YYYYMMDDHHNN.txt per message, into one\n"
         "transcript in time order, grouped by day. Each participant's source may also\n"
         "be a phone's SMS backup (XML, or an SMS exporter's ZIP of messages.ndjson), a\n"
         "chat exported as text (or the ZIP that holds it), or a messenger's JSON export;\n"
         "each holds both sides of its conversations.\n"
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
         "                            is no valid date and time, whose export time is\n"
         "                            none to use, or whose text the encodings cannot\n"
         "                            carry, report it and go on\n"
         "  -f, --force               write '?' for each character the transcript's\n"
         "                            encoding lacks, instead of refusing the text\n"
         "  -q, --quiet               no warnings (entries passed over, the same folder\n"
         "                            given twice); --check counts its warnings but does\n"
         "                            not list them\n"
         "  -c, --check               list every problem of both archives instead of\n"
         "                            merging them; writes no transcript\n"
         "  -s, --summary             after the run, print figures about it on standard\n"
         "                            error\n"
         "      --follower=WHO        the conversation of the lead's export to merge: a\n"
         "                            number in any usual spelling, or a contact name\n"
         "      --lead=WHO            the same in the follower's export\n"
         "      --list                list the conversations of EXPORT and exit\n"
         "      --region=CC           the country whose numbering local numbers follow\n"
         "                            (default: the country of most of the export's\n"
         "                            numbers with a country code, else the locale's\n"
         "                            territory)\n"
         "      --timezone=ZONE       the zone, an IANA name, whose wall time an export's\n"
         "                            times are shown in (default: the system's); an\n"
         "                            old JSON export's dates, which have no zone, are\n"
         "                            read as its wall time\n"
         "      --date-order=ORDER    how a chat's dates read where its own leave it\n"
         "                            open: dmy, mdy or ymd (default: the locale's)\n"
         "      --match-window=TIME   how far a received copy may be from the message it\n"
         "                            copies (seconds, or with s, m or h; default 2m)\n"
         "      --max-size=SIZE       how far a ZIP export's entry may expand at more\n"
         "                            than 1000 times its packed size before it is\n"
         "                            refused as a likely bomb (bytes, or with K, M\n"
         "                            or G; default 1G)\n"
         "      --password-file=FILE  the password of an encrypted iPhone backup: the\n"
         "                            first line of FILE (without one, it is asked for\n"
         "                            on the terminal, without echo)\n"
         "  -h, --help                display this help and exit\n"
         "  -V, --version             output version information and exit\n"
         "\n"
         "Options combine freely, except that --check takes neither --output nor\n"
         "--summary (it writes no transcript and lists its own figures); --list lists\n"
         "one EXPORT; --help and --version ignore the rest of the line.\n"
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
         "Exports: a source is told by its content, not by its name. The owner of the\n"
         "lead's export is the lead; what it received in the chosen conversation is the\n"
         "follower's, and the follower's name defaults to the contact's. A message kept\n"
         "by both phones (sent on one, received on the other, equal text, within the\n"
         "match window) is written once, at the sender's time. Export times are UTC and\n"
         "shown in --timezone's wall time, each side's messages in the order of their\n"
         "instants, also in the hour the clocks go back; an export's time outside the\n"
         "years 1970 to 9999 fails its message. A run with an export writes UTF-8 unless\n"
         "--encoding says otherwise. Drafts, failed and queued messages are left out,\n"
         "and group conversations are listed, never merged. In a chat exported as text\n"
         "or a one-chat JSON export, --lead or --follower names an author; its times are\n"
         "the phone's wall time and are used as they stand.\n"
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
         "Examples:\n"
         "  pairloom-merge --lead-name=Anna --follower-name Boris -o chat.txt Anna/ Boris/\n"
         "  pairloom-merge --list sms-20240101.xml\n"
         "  pairloom-merge --follower='+7 912 345-67-89' -o chat.txt sms-20240101.xml\n"
         "  pairloom-merge --follower=Boris --lead=Anna anna.xml boris.xml\n";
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
