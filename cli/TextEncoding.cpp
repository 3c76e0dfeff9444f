// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TextEncoding.h"

#include <langinfo.h>
#include <strings.h>

#include "base/Cp1251.h"
#include "base/Errors.h"

namespace pairloom::cli {

const char* EncodingName(Encoding encoding) {
  return encoding == Encoding::kUtf8 ? "utf-8" : "windows-1251";
}

Encoding LocaleEncoding() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return Encoding::kWindows1251;
  if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0) return Encoding::kUtf8;
  return Encoding::kWindows1251;
}

NameProblem EncodeName(std::string_view utf8, Encoding encoding, std::string& out) {
  if (utf8.empty()) return NameProblem::kEmpty;
  if (!IsValidUtf8(utf8)) return NameProblem::kNotUtf8;
  if (encoding == Encoding::kUtf8) {
    out.assign(utf8);
    return NameProblem::kNone;
  }
  return Utf8ToCp1251(utf8, out) ? NameProblem::kNone : NameProblem::kNotInWindows1251;
}

std::size_t ConvertText(std::string& text, Encoding archive, Encoding transcript,
                        Unmappable unmappable) {
  // Every byte is a Windows-1251 character (0x98 as U+0098), so only UTF-8 can be invalid.
  if (archive == Encoding::kUtf8) {
    const std::size_t bad = InvalidUtf8Offset(text);
    if (bad != text.size())
      throw Exception("not valid UTF-8 (the first bad byte is at offset " + std::to_string(bad) +
                      ")");
  }
  if (archive == transcript) return 0;
  if (archive == Encoding::kWindows1251) {
    text = Cp1251ToUtf8(text);
    return 0;
  }
  std::string converted;
  const std::size_t replaced = Utf8ToCp1251Replacing(text, '?', converted);
  if (replaced > 0 && unmappable == Unmappable::kRefuse)
    throw Exception("holds " + std::to_string(replaced) +
                    (replaced == 1 ? " character" : " characters") + " that Windows-1251 lacks");
  text = std::move(converted);
  return replaced;
}

}  // namespace pairloom::cli
