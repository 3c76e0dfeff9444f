// SPDX-License-Identifier: GPL-3.0-or-later
// ZIP archives made in a test, as a phone would send them, and their headers made to lie.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pairloom::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;  // name, content

// Writes the entries, deflated, in the order given; returns `path`.
std::string WriteZip(const std::string& path, const ZipEntries& entries);

// Makes the archive's headers state `size` bytes unpacked for the entry `name`, whatever it
// holds: the lie a bomb tells in either direction.
void StateEntrySize(const std::string& path, const std::string& name, std::uint32_t size);

}  // namespace pairloom::testing
