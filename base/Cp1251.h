// SPDX-License-Identifier: GPL-3.0-or-later
// The one Windows-1251 codec: every conversion between the transcript's bytes and Unicode
// goes through it. The undefined byte 0x98 maps to U+0098 so that all 256 bytes round-trip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pairloom {

char16_t Cp1251ToUnicode(unsigned char byte);

// False when Windows-1251 has no byte for the code point.
bool UnicodeToCp1251(char32_t codePoint, char& byte);

std::string Cp1251ToUtf8(std::string_view bytes);
// The same, appended to `out`.
void AppendCp1251AsUtf8(std::string_view bytes, std::string& out);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Where the first sequence that is not strict UTF-8 begins; the text's size when it is valid.
std::size_t InvalidUtf8Offset(std::string_view text);

// False (and `out` unspecified) when the text is not valid UTF-8 or holds a character that
// Windows-1251 lacks.
bool Utf8ToCp1251(std::string_view utf8, std::string& out);

// Valid UTF-8 into Windows-1251, `replacement` written for every character that Windows-1251
// lacks; returns how many were replaced. `out` is unspecified when the text is not valid UTF-8.
std::size_t Utf8ToCp1251Replacing(std::string_view utf8, char replacement, std::string& out);

}  // namespace pairloom
