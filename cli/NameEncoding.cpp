#include "cli/NameEncoding.h"

#include "base/Cp1251.h"

namespace pairloom::cli {

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length;
    char32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < static_cast<std::size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

NameProblem EncodeName(std::string_view utf8, NameEncoding encoding, std::string& out) {
  if (utf8.empty()) return NameProblem::kEmpty;
  if (!IsValidUtf8(utf8)) return NameProblem::kNotUtf8;
  if (encoding == NameEncoding::kUtf8) {
    out.assign(utf8);
    return NameProblem::kNone;
  }
  return Utf8ToCp1251(utf8, out) ? NameProblem::kNone : NameProblem::kNotInWindows1251;
}

}  // namespace pairloom::cli
