// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Cp1251.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace pairloom {
namespace {

constexpr char16_t kHighHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// Inverse of the table for the BMP; 0 marks "no byte" (U+0000 itself is handled apart).
const std::array<unsigned char, 0x10000>& ReverseTable() {
  static const auto table = [] {
    std::array<unsigned char, 0x10000> t{};
    for (int b = 1; b < 0x80; ++b) t[b] = static_cast<unsigned char>(b);
    for (int b = 0x80; b < 0x100; ++b) t[kHighHalf[b - 0x80]] = static_cast<unsigned char>(b);
    return t;
  }();
  return table;
}

// Decodes one code point at `i`, advancing it; false on a malformed, overlong or surrogate
// sequence.
bool NextUtf8(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(s[i]);
  int extra;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

// Every byte's UTF-8 sequence (up to three bytes) and its length, so that converting takes no
// branch per byte: mixed Cyrillic and Latin text would mispredict every other one.
struct Utf8Sequence {
  char bytes[4];
  unsigned char length;
};

constexpr std::array<Utf8Sequence, 256> MakeUtf8Table() {
  std::array<Utf8Sequence, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const char16_t cp = b < 0x80 ? static_cast<char16_t>(b) : kHighHalf[b - 0x80];
    Utf8Sequence& s = table[static_cast<std::size_t>(b)];
    if (cp < 0x80) {
      s.bytes[0] = static_cast<char>(cp);
      s.length = 1;
    } else if (cp < 0x800) {
      s.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      s.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      s.length = 2;
    } else {
      s.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      s.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      s.length = 3;
    }
  }
  return table;
}

constexpr std::array<Utf8Sequence, 256> kUtf8 = MakeUtf8Table();

}  // namespace

char16_t Cp1251ToUnicode(unsigned char byte) {
  return byte < 0x80 ? static_cast<char16_t>(byte) : kHighHalf[byte - 0x80];
}

bool UnicodeToCp1251(char32_t codePoint, char& byte) {
  if (codePoint == 0) {
    byte = '\0';
    return true;
  }
  if (codePoint > 0xFFFF) return false;
  const unsigned char b = ReverseTable()[codePoint];
  if (b == 0) return false;
  byte = static_cast<char>(b);
  return true;
}

void AppendCp1251AsUtf8(std::string_view bytes, std::string& out) {
  std::size_t size = 0;
  for (const char c : bytes) size += kUtf8[static_cast<unsigned char>(c)].length;
  const std::size_t start = out.size();
  // Each sequence is written as four bytes; the room behind the last is cut off at the end.
  out.resize(start + size + 3);
  char* p = out.data() + start;
  for (const char c : bytes) {
    const Utf8Sequence& sequence = kUtf8[static_cast<unsigned char>(c)];
    std::memcpy(p, sequence.bytes, 4);
    p += sequence.length;
  }
  out.resize(start + size);
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  AppendCp1251AsUtf8(bytes, out);
  return out;
}

bool IsValidUtf8(std::string_view text) { return InvalidUtf8Offset(text) == text.size(); }

namespace {

// The length of the well-formed sequence that starts `s` (Unicode's table of them: no overlong
// form, no surrogate, nothing above U+10FFFF), 0 when none does. The same verdict as NextUtf8,
// without assembling the code point.
std::size_t WellFormedLength(const unsigned char* s, std::size_t left) {
  const unsigned lead = s[0];
  if (lead < 0x80) return 1;
  const auto follows = [&](std::size_t k, unsigned low, unsigned high) {
    return k < left && s[k] >= low && s[k] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF)
    return follows(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) &&
                   follows(2, 0x80, 0xBF)
               ? 3
               : 0;
  if (lead >= 0xF0 && lead <= 0xF4)
    return follows(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) &&
                   follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF)
               ? 4
               : 0;
  return 0;
}

}  // namespace

std::size_t InvalidUtf8Offset(std::string_view text) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    // Most of any text is ASCII: eight bytes at a time while no byte has its high bit set.
    for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) break;
    }
    if (i == text.size()) break;
    const std::size_t length = WellFormedLength(bytes + i, text.size() - i);
    if (length == 0) return i;
    i += length;
  }
  return i;
}

bool Utf8ToCp1251(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    char byte;
    if (!NextUtf8(utf8, i, cp) || !UnicodeToCp1251(cp, byte)) return false;
    out += byte;
  }
  return true;
}

std::size_t Utf8ToCp1251Replacing(std::string_view utf8, char replacement, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  std::size_t replaced = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    char byte;
    if (!NextUtf8(utf8, i, cp)) return replaced;
    if (!UnicodeToCp1251(cp, byte)) {
      byte = replacement;
      ++replaced;
    }
    out += byte;
  }
  return replaced;
}

}  // namespace pairloom
