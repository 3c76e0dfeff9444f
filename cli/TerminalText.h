// SPDX-License-Identifier: GPL-3.0-or-later
// Text that came from an export, as the console shows it: names and texts in an export are
// anybody's, and a control character in them written raw to a terminal would act (move the
// cursor, retitle the window, rewrite what was shown). Every line of the console merger that
// carries such text goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pairloom::cli {

// `text` with every control character written as an escape: C0 controls and DEL as "\e", "\t",
// "\n", "\r", "\a" or "\xHH", the C1 controls of UTF-8 (U+0080 to U+009F) as "\u0080"..."\u009f".
// Every other byte is kept, so that what can be shown is shown as it is.
std::string ShownOnTerminal(std::string_view text);

// One line as ShownOnTerminal shows it, the "\n" that ends it kept.
std::string ShownLine(std::string_view line);

// What the user gave (a WHO, a name) as a message repeats it: whole up to `most` bytes, else its
// first ones, cut at a character's start, and "…", so that a huge argument stays a line.
std::string Echoed(std::string_view given, std::size_t most = 80);

// The names joined by ", ", each shown on the terminal, the first `most` of them and then how
// many more there are: an error naming a million authors stays a line.
std::string NamesListed(const std::vector<std::string>& names, std::size_t most = 10);

}  // namespace pairloom::cli
