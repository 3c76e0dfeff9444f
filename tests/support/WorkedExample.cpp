// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/WorkedExample.h"

#include "tests/support/Files.h"

namespace pairloom::testing {

// A file name is the message's date and time, year first: 200803042350 is 23:50 on 04.03.2008.
const std::vector<ExampleMessage>& WorkedExampleMessages() {
  static const std::vector<ExampleMessage> messages = {
      {true, "200803042350.txt", "Still awake?"},
      {true, "200803050300.txt", "Good night"},
      {true, "200803051015.txt", "See you\r\nat ten"},
      {true, "200803070130.txt", "Back home"},
      {false, "200803050015.txt", "Yes"},
      {false, "200803050301.txt", "Up already"},
      {false, "200803051015.txt", "Morning!"},
  };
  return messages;
}

void WriteWorkedExample(const std::string& leadFolder, const std::string& followerFolder) {
  for (const auto& m : WorkedExampleMessages())
    WriteFile((m.lead ? leadFolder : followerFolder) + "/" + m.name, m.text);
}

// Written out by hand, so it must change together with the messages. 00:15 and 03:00 on the 5th
// stay under 04.03.2008, while 03:01 opens the next heading; 01:30 on the 7th gets its own date.
// At the shared 10:15 the follower comes first, and the CR LF inside "See you\r\nat ten" turns
// into two spaces.
std::vector<std::string> WorkedExampleLines(const std::string& lead, const std::string& follower) {
  return {
      "04.03.2008",
      "23:50, " + lead + ":\tStill awake?",
      "00:15, " + follower + ":\tYes",
      "03:00, " + lead + ":\tGood night",
      "",
      "05.03.2008",
      "03:01, " + follower + ":\tUp already",
      "10:15, " + follower + ":\tMorning!",
      "10:15, " + lead + ":\tSee you  at ten",
      "",
      "07.03.2008",
      "01:30, " + lead + ":\tBack home",
  };
}

// Blank lines and the last line get CR LF too: 209 characters with the default names plus 12 line
// ends make 233 bytes.
std::string WorkedExampleBytes(const std::string& lead, const std::string& follower) {
  std::string bytes;
  for (const auto& line : WorkedExampleLines(lead, follower)) bytes += line + "\r\n";
  return bytes;
}

}  // namespace pairloom::testing
