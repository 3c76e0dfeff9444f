// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of pairloom-merge: GNU option forms, the names in either encoding, and the
// usage errors with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "base/OsServices.h"
#include "base/TextConversion.h"
#include "cli/CommandLine.h"

namespace pairloom::cli {
namespace {

// "Ведущий" and "Ведомый" in Windows-1251.
const std::string kLeadDefault = "\xC2\xE5\xE4\xF3\xF9\xE8\xE9";
const std::string kFollowerDefault = "\xC2\xE5\xE4\xEE\xEC\xFB\xE9";

CommandLine Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "pairloom-merge");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(words.size()), argv.data());
}

std::string UsageMessage(const std::vector<std::string>& words) {
  try {
    Parse(words);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(CommandLine, DefaultsNamesInWindows1251AndOutputToStdout) {
  const CommandLine line = Parse({"Master", "Slave"});
  EXPECT_EQ(line.action, Action::kMerge);
  EXPECT_EQ(line.leadName, kLeadDefault);
  EXPECT_EQ(line.followerName, kFollowerDefault);
  EXPECT_FALSE(line.hasOutput);
  EXPECT_FALSE(line.summary);
  EXPECT_EQ(line.leadFolder, "Master");
  EXPECT_EQ(line.followerFolder, "Slave");
}

struct FormCase {
  const char* label;
  std::vector<std::string> words;
};

TEST(CommandLine, EveryGnuFormOfTheOptionsMeansTheSame) {
  // Each line asks for output to out.txt, a summary, lead name "A" and follower name "B".
  const FormCase cases[] = {
      {"joined values",
       {"--output=out.txt", "--summary", "--lead-name=A", "--follower-name=B", "L", "F"}},
      {"separate values",
       {"--output", "out.txt", "-s", "--lead-name", "A", "--follower-name", "B", "L", "F"}},
      {"short option with its value joined",
       {"-oout.txt", "-s", "--lead-name=A", "--follower-name=B", "L", "F"}},
      {"bundled short options", {"-so", "out.txt", "--lead-name=A", "--follower-name=B", "L", "F"}},
      {"options after the operands",
       {"L", "F", "-s", "--lead-name=A", "-o", "out.txt", "--follower-name=B"}},
      {"unique abbreviations",
       {"--out=out.txt", "--sum", "--lead-n=A", "--follower-n=B", "L", "F"}},
      {"the last of a repeated option wins",
       {"-o", "first.txt", "-o", "out.txt", "-s", "--lead-name=X", "--lead-name=A",
        "--follower-name=B", "L", "F"}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.label);
    const CommandLine line = Parse(c.words);
    EXPECT_TRUE(line.hasOutput);
    EXPECT_EQ(line.outputPath, "out.txt");
    EXPECT_TRUE(line.summary);
    EXPECT_EQ(line.leadName, "A");
    EXPECT_EQ(line.followerName, "B");
    EXPECT_EQ(line.leadFolder, "L");
    EXPECT_EQ(line.followerFolder, "F");
  }
}

TEST(CommandLine, DoubleDashEndsOptionsSoFoldersMayLookLikeOptions) {
  const CommandLine line = Parse({"-c", "--", "--lead", "-o"});
  EXPECT_EQ(line.action, Action::kCheck);
  EXPECT_EQ(line.leadFolder, "--lead");
  EXPECT_EQ(line.followerFolder, "-o");
  EXPECT_FALSE(line.hasOutput);
}

TEST(CommandLine, HelpAndVersionWinOverTheRestOfTheLine) {
  EXPECT_EQ(Parse({"--help"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"-h", "--bogus"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"-V"}).action, Action::kVersion);
  EXPECT_EQ(Parse({"a", "b", "c", "--version"}).action, Action::kVersion);
  EXPECT_EQ(VersionText().rfind(std::string("pairloom-merge ") + PAIRLOOM_VERSION + "\n", 0), 0u);
}

TEST(CommandLine, NamesAreConvertedToTheChosenEncoding) {
  // "Анна": Windows-1251 C0 ED ED E0, UTF-8 D0 90 D0 BD D0 BD D0 B0.
  const CommandLine cp = Parse({"--lead-name=Анна", "L", "F"});
  EXPECT_EQ(cp.leadName, "\xC0\xED\xED\xE0");
  const CommandLine utf = Parse({"--encoding=utf-8", "--lead-name=Анна", "L", "F"});
  EXPECT_EQ(utf.encoding, TextEncoding::kUtf8);
  EXPECT_EQ(utf.leadName, "Анна");
  EXPECT_EQ(utf.followerName, "Ведомый");  // the default too is written as UTF-8
  // The encoding may come after the names it applies to, and its name ignores letter case.
  const CommandLine late = Parse({"--lead-name=Анна", "L", "F", "-e", "UTF-8"});
  EXPECT_EQ(late.leadName, "Анна");
  EXPECT_EQ(Parse({"-e", "Windows-1251", "--lead-name=Анна", "L", "F"}).leadName,
            "\xC0\xED\xED\xE0");
  // Characters of no alphabet of their own are kept too: the colon and the blank.
  EXPECT_EQ(Parse({"--follower-name=a: b", "L", "F"}).followerName, "a: b");
}

// The names iconv gives the two encodings, in any letter case, as people type them.
TEST(CommandLine, EncodingsGoByTheNamesIconvKnows) {
  const struct {
    const char* name;
    TextEncoding encoding;
  } cases[] = {
      {"windows-1251", TextEncoding::kWindows1251},
      {"WINDOWS-1251", TextEncoding::kWindows1251},
      {"cp1251", TextEncoding::kWindows1251},
      {"CP1251", TextEncoding::kWindows1251},
      {"MS-CYRL", TextEncoding::kWindows1251},
      {"utf-8", TextEncoding::kUtf8},
      {"UTF-8", TextEncoding::kUtf8},
      {"UTF8", TextEncoding::kUtf8},
      {"utf8", TextEncoding::kUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line =
        Parse({std::string("--encoding=") + c.name, "--archive-encoding", c.name, "L", "F"});
    EXPECT_EQ(line.encoding, c.encoding);
    EXPECT_EQ(line.archiveEncoding, c.encoding);
  }
}

// Leaving out a failing message and writing '?' for a lacking character are two options.
TEST(CommandLine, KeepGoingAndForceAreApart) {
  const CommandLine keepGoing = Parse({"-k", "L", "F"});
  EXPECT_TRUE(keepGoing.keepGoing);
  EXPECT_EQ(keepGoing.unmappable, Unmappable::kRefuse);
  const CommandLine force = Parse({"--force", "L", "F"});
  EXPECT_FALSE(force.keepGoing);
  EXPECT_EQ(force.unmappable, Unmappable::kQuestionMark);
  const CommandLine both = Parse({"-kf", "L", "F"});
  EXPECT_TRUE(both.keepGoing);
  EXPECT_EQ(both.unmappable, Unmappable::kQuestionMark);
}

TEST(CommandLine, OutputDashKeepGoingQuietAndTheEncodings) {
  const CommandLine dash = Parse({"-o", "-", "-kq", "--archive-encoding=utf-8", "L", "F"});
  EXPECT_FALSE(dash.hasOutput);
  EXPECT_TRUE(dash.keepGoing);
  EXPECT_TRUE(dash.quiet);
  EXPECT_EQ(dash.archiveEncoding, TextEncoding::kUtf8);
  EXPECT_EQ(dash.encoding, TextEncoding::kWindows1251);
  const CommandLine longForms = Parse({"--keep-going", "--quiet", "--output=./-", "L", "F"});
  EXPECT_TRUE(longForms.keepGoing && longForms.quiet && longForms.hasOutput);
  EXPECT_EQ(longForms.outputPath, "./-");
}

TEST(CommandLine, ATerminalGetsItsEncodingOnlyForATranscriptShownOnIt) {
  const StandardOutput terminal{true, TextEncoding::kUtf8};
  const struct {
    const char* label;
    std::vector<std::string> words;
    StandardOutput standardOutput;
    TextEncoding expected;
  } cases[] = {
      {"shown on a UTF-8 terminal", {"L", "F"}, terminal, TextEncoding::kUtf8},
      {"standard output named", {"-o", "-", "L", "F"}, terminal, TextEncoding::kUtf8},
      {"written to a file", {"-o", "out.txt", "L", "F"}, terminal, TextEncoding::kWindows1251},
      {"asked for", {"-e", "windows-1251", "L", "F"}, terminal, TextEncoding::kWindows1251},
      {"a pipe", {"L", "F"}, {}, TextEncoding::kWindows1251},
      {"a check", {"-c", "L", "F"}, terminal, TextEncoding::kWindows1251},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "pairloom-merge");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const CommandLine line =
        ParseCommandLine(static_cast<int>(words.size()), argv.data(), c.standardOutput);
    EXPECT_EQ(line.encoding, c.expected);
    // The default names follow the transcript's encoding.
    EXPECT_EQ(line.leadName, c.expected == TextEncoding::kUtf8 ? "Ведущий" : kLeadDefault);
  }
}

TEST(TextEncoding, EveryWindows1251ByteSurvivesTheWayToUtf8AndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string text = all;
  EXPECT_EQ(ConvertText(text, TextEncoding::kWindows1251, TextEncoding::kUtf8, Unmappable::kRefuse),
            0u);
  EXPECT_TRUE(IsValidUtf8(text));
  EXPECT_NE(text.find("\xC2\x98"), std::string::npos) << "0x98 is U+0098";
  EXPECT_EQ(ConvertText(text, TextEncoding::kUtf8, TextEncoding::kWindows1251, Unmappable::kRefuse),
            0u);
  EXPECT_EQ(text, all);
}

TEST(TextEncoding, ConversionsAndTheirFailures) {
  const struct {
    const char* label;
    std::string text;
    TextEncoding from, to;
    Unmappable unmappable;
    std::string result;  // or the failure's message
    std::size_t replaced;
  } cases[] = {
      {"same encoding: bytes untouched", "\xFF\x98\x00x", TextEncoding::kWindows1251,
       TextEncoding::kWindows1251, Unmappable::kRefuse, "\xFF\x98\x00x", 0},
      {"UTF-8 to itself is checked", "ok \xFF", TextEncoding::kUtf8, TextEncoding::kUtf8,
       Unmappable::kRefuse, "not valid UTF-8 (the first bad byte is at offset 3)", 0},
      {"a cut sequence at the end", "\xD0", TextEncoding::kUtf8, TextEncoding::kWindows1251,
       Unmappable::kQuestionMark, "not valid UTF-8 (the first bad byte is at offset 0)", 0},
      {"lacking, refused", "李", TextEncoding::kUtf8, TextEncoding::kWindows1251,
       Unmappable::kRefuse, "holds 1 character that Windows-1251 lacks", 0},
      {"lacking, replaced", "a李€😀", TextEncoding::kUtf8, TextEncoding::kWindows1251,
       Unmappable::kQuestionMark, "a?\x88?", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = c.text;
    std::size_t replaced = 0;
    try {
      replaced = ConvertText(text, c.from, c.to, c.unmappable);
    } catch (const Exception& e) {
      text = e.Message();
    }
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(replaced, c.replaced);
  }
}

struct UsageCase {
  std::vector<std::string> words;
  std::string message;
};

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
  const UsageCase cases[] = {
      {{}, "missing LEAD_FOLDER and FOLLOWER_FOLDER"},
      {{"L"}, "cannot open 'L': No such file or directory"},
      {{"/"}, "missing FOLLOWER_FOLDER"},
      {{"L", "F", "X"}, "too many operands: 'X'"},
      {{"--bogus", "L", "F"}, "unrecognized option '--bogus'"},
      {{"--bogus=1", "L", "F"}, "unrecognized option '--bogus=1'"},
      {{"-x", "L", "F"}, "invalid option -- 'x'"},
      {{"-sx", "L", "F"}, "invalid option -- 'x'"},
      {{"L", "F", "-o"}, "option '-o' requires an argument"},
      {{"L", "F", "-so"}, "option '-o' requires an argument"},
      {{"L", "F", "--output"}, "option '--output' requires an argument"},
      {{"L", "F", "--lead-name"}, "option '--lead-name' requires an argument"},
      {{"--check=yes", "L", "F"}, "option '--check' doesn't allow an argument"},
      {{"--encoding=koi8-r", "L", "F"}, "invalid encoding 'koi8-r' (choose windows-1251 or utf-8)"},
      {{"--check", "-o", "x.txt", "L", "F"},
       "--check writes no transcript; it cannot be combined with --output"},
      {{"-cs", "L", "F"}, "--check cannot be combined with --summary"},
      {{"--check", "-o", "-", "L", "F"},
       "--check writes no transcript; it cannot be combined with --output"},
      {{"-o", "", "L", "F"}, "the output file name is empty"},
      {{"--output=", "L", "F"}, "the output file name is empty"},
      {{"--archive-encoding=latin-1", "L", "F"},
       "invalid encoding 'latin-1' (choose windows-1251 or utf-8)"},
      {{"--lead-name=", "L", "F"}, "the name given with --lead-name is empty"},
      {{"--follower-name", "", "L", "F"}, "the name given with --follower-name is empty"},
      {{"--lead-name=\xC3\x28", "L", "F"}, "the name given with --lead-name is not valid UTF-8"},
      {{"--lead-name=\xE2\x82", "L", "F"}, "the name given with --lead-name is not valid UTF-8"},
      {{"--follower-name=李", "L", "F"},
       "the name given with --follower-name holds a character that Windows-1251 lacks; with "
       "-e utf-8 the transcript is written in UTF-8"},
      {{"--lead-name=Zoë", "L", "F"},
       "the name given with --lead-name holds a character that Windows-1251 lacks; with -e "
       "utf-8 the transcript is written in UTF-8"},
      {{"--lead-name=Anna 😀", "L", "F"},
       "the name given with --lead-name holds a character that Windows-1251 lacks; with -e "
       "utf-8 the transcript is written in UTF-8"},
      // A TAB or a line break would break the transcript's lines, in any encoding.
      {{"--lead-name=a\tb", "L", "F"},
       "the name given with --lead-name holds a TAB or a line break, which would break its "
       "lines"},
      {{"-e", "utf-8", "--follower-name=a\rb", "L", "F"},
       "the name given with --follower-name holds a TAB or a line break, which would break its "
       "lines"},
      {{"--follower-name=Anna\n", "L", "F"},
       "the name given with --follower-name holds a TAB or a line break, which would break its "
       "lines"},
      {{"--encoding=cp-1251", "L", "F"},
       "invalid encoding 'cp-1251' (choose windows-1251 or utf-8)"},
      // Not valid UTF-8 stays an error whatever the encoding.
      {{"-e", "utf-8", "--lead-name=\xFF", "L", "F"},
       "the name given with --lead-name is not valid UTF-8"},
  };
  for (const UsageCase& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += "[" + word + "] ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(UsageMessage(c.words), c.message);
  }
}

TEST(CommandLine, LettersWindows1251LacksAreFineInUtf8) {
  EXPECT_EQ(Parse({"-e", "utf-8", "--follower-name=李", "L", "F"}).followerName, "李");
}

TEST(NameEncoding, ValidUtf8IsStrict) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"Ведущий", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xD0", false},              // cut short
      {"\x80", false},              // a lone continuation byte
      {"\xC2\xE5\xE4", false},      // Windows-1251 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

TEST(CommandLine, FolderGetsItsSlash) {
  EXPECT_EQ(WithTrailingSeparator("Master"), "Master/");
  EXPECT_EQ(WithTrailingSeparator("Master/"), "Master/");
  EXPECT_EQ(WithTrailingSeparator("/"), "/");
  EXPECT_EQ(WithTrailingSeparator(""), "");
}

}  // namespace
}  // namespace pairloom::cli
