// SPDX-License-Identifier: GPL-3.0-or-later
// The worked example every front end is checked against: seven messages in two folders (the
// ones in examples/), their transcript lines and the 233 bytes a Save writes for them.
#pragma once

#include <string>
#include <vector>

namespace pairloom::testing {

// "Ведущий" and "Ведомый" in Windows-1251, the window's default names.
inline const std::string kLeadCp1251 = "\xC2\xE5\xE4\xF3\xF9\xE8\xE9";
inline const std::string kFollowerCp1251 = "\xC2\xE5\xE4\xEE\xEC\xFB\xE9";

struct ExampleMessage {
  bool lead;         // in the lead's folder (Master), else the follower's (Slave)
  std::string name;  // the file name
  std::string text;  // the file's bytes
};

const std::vector<ExampleMessage>& WorkedExampleMessages();

// Writes the messages into two existing folders (paths ending in '/' or not).
void WriteWorkedExample(const std::string& leadFolder, const std::string& followerFolder);

std::vector<std::string> WorkedExampleLines(const std::string& lead = kLeadCp1251,
                                            const std::string& follower = kFollowerCp1251);

// The lines, each followed by CR LF.
std::string WorkedExampleBytes(const std::string& lead = kLeadCp1251,
                               const std::string& follower = kFollowerCp1251);

}  // namespace pairloom::testing
