// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/TextConversion.h"

#include <langinfo.h>
#include <strings.h>

#include "base/Cp1251.h"
#include "base/Errors.h"

namespace pairloom {

bool EncodingNamed(std::string_view name, TextEncoding& encoding) {
  // The spellings of iconv --list for the two, which people carry over from it.
  static constexpr struct {
    const char* name;
    TextEncoding encoding;
  } kNames[] = {
      {"windows-1251", TextEncoding::kWindows1251},
      {"cp1251", TextEncoding::kWindows1251},
      {"ms-cyrl", TextEncoding::kWindows1251},
      {"utf-8", TextEncoding::kUtf8},
      {"utf8", TextEncoding::kUtf8},
  };
  const std::string text(name);
  for (const auto& known : kNames)
    if (strcasecmp(text.c_str(), known.name) == 0) {
      encoding = known.encoding;
      return true;
    }
  return false;
}

TextEncoding LocaleEncoding() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return TextEncoding::kWindows1251;
  if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0)
    return TextEncoding::kUtf8;
  return TextEncoding::kWindows1251;
}

NameProblem EncodeName(std::string_view utf8, TextEncoding encoding, std::string& out) {
  if (utf8.empty()) return NameProblem::kEmpty;
  // A transcript line is "HH:NN, NAME:", a TAB and the text, ended by CR LF.
  if (utf8.find_first_of("\t\r\n") != std::string_view::npos) return NameProblem::kLineBreakOrTab;
  if (!IsValidUtf8(utf8)) return NameProblem::kNotUtf8;
  if (encoding == TextEncoding::kUtf8) {
    out.assign(utf8);
    return NameProblem::kNone;
  }
  return Utf8ToCp1251(utf8, out) ? NameProblem::kNone : NameProblem::kNotInWindows1251;
}

std::size_t ConvertText(std::string& text, TextEncoding archive, TextEncoding transcript,
                        Unmappable unmappable, TextChecked checked) {
  // Every byte is a Windows-1251 character (0x98 as U+0098), so only UTF-8 can be invalid.
  if (archive == TextEncoding::kUtf8 && checked == TextChecked::kNo) {
    const std::size_t bad = InvalidUtf8Offset(text);
    if (bad != text.size())
      throw Exception("not valid UTF-8 (the first bad byte is at offset " + std::to_string(bad) +
                      ")");
  }
  if (archive == transcript) return 0;
  if (archive == TextEncoding::kWindows1251) {
    text = Cp1251ToUtf8(text);
    return 0;
  }
  std::string converted;
  const std::size_t replaced = Utf8ToCp1251Replacing(text, '?', converted);
  if (replaced > 0 && unmappable == Unmappable::kRefuse)
    throw EUnmappableText("holds " + std::to_string(replaced) +
                          (replaced == 1 ? " character" : " characters") +
                          " that Windows-1251 lacks");
  text = std::move(converted);
  return replaced;
}

bool LooksLikeUtf8Letters(std::string_view text) {
  if (!IsValidUtf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Valid, so the length follows from the lead byte alone.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t codePoint = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const bool latin =
        codePoint >= 0xC0 && codePoint <= 0x24F && codePoint != 0xD7 && codePoint != 0xF7;
    const bool greekOrCyrillic = codePoint >= 0x370 && codePoint <= 0x52F;
    if (latin || greekOrCyrillic) return true;
    i += length;
  }
  return false;
}

}  // namespace pairloom
