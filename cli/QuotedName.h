// SPDX-License-Identifier: GPL-3.0-or-later
// How the console merger names a file or folder in what it says: one way for every line, so
// that a name with spaces reads as one and a script can find it.
#pragma once

#include <string>
#include <string_view>

namespace pairloom::cli {

// 'PATH'
inline std::string Quoted(std::string_view path) { return "'" + std::string(path) + "'"; }

}  // namespace pairloom::cli
