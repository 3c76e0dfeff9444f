// The one Windows-1251 codec: every conversion between the transcript's bytes and Unicode
// goes through it. The undefined byte 0x98 maps to U+0098 so that all 256 bytes round-trip.
#pragma once

#include <string>
#include <string_view>

namespace pairloom {

char16_t Cp1251ToUnicode(unsigned char byte);

// False when Windows-1251 has no byte for the code point.
bool UnicodeToCp1251(char32_t codePoint, char& byte);

std::string Cp1251ToUtf8(std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// False (and `out` unspecified) when the text is not valid UTF-8 or holds a character that
// Windows-1251 lacks.
bool Utf8ToCp1251(std::string_view utf8, std::string& out);

}  // namespace pairloom
