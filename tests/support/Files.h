// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing whole files in the tests, byte for byte, and showing bytes.
#pragma once

#include <set>
#include <string>

namespace pairloom::testing {

// Creates or truncates; throws std::runtime_error when the file can't be written whole.
void WriteFile(const std::string& path, const std::string& content);

// All bytes of the file, or "<missing>" when it can't be opened, so that a file that is gone
// never compares equal to an empty one. Never waits for a FIFO's writer.
std::string ReadFile(const std::string& path);

// The names in a folder, to show that nothing (no temporary file) was left behind.
std::set<std::string> Entries(const std::string& folder);

// "30 34 2E" for "04.".
std::string ToHex(const std::string& bytes);

}  // namespace pairloom::testing
