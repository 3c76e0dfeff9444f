// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a Messages database's `attributedBody`: an attributed string archived as a
// typedstream ("streamtyped"), whose string is the first `+` (bytes) value after its NSString
// class. The length is read as the stream writes it and exactly that many bytes are taken;
// nothing is guessed from printable runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pairloom {

// The string's UTF-8 bytes; nullopt with `why` set for a blob of another shape, cut short, or
// whose bytes are not UTF-8.
std::optional<std::string> AttributedBodyText(std::string_view blob, std::string& why);

}  // namespace pairloom
