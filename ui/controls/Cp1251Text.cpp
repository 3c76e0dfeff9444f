// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion between QString and Windows-1251 bytes over base/Cp1251.
#include "ui/controls/Cp1251Text.h"

#include "base/Cp1251.h"

namespace pairloom {

// Converts one character at a time in both directions: each byte becomes one QChar, while on the
// way back a surrogate pair is joined into one code point before the lookup.
QString Cp1251ToQString(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (char c : bytes) *out++ = QChar(Cp1251ToUnicode(static_cast<unsigned char>(c)));
  return text;
}

void AppendQStringAsCp1251(const QString& text, std::string& out) {
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = text.at(i);
    char32_t codePoint = c.unicode();
    if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
      codePoint = QChar::surrogateToUcs4(c, text.at(i + 1));
      // Skips the low half, which would otherwise add a second "?".
      ++i;
    }
    char byte;
    out += UnicodeToCp1251(codePoint, byte) ? byte : '?';
  }
}

std::string QStringToCp1251(const QString& text) {
  std::string out;
  // An upper bound, as each UTF-16 unit yields at most one byte.
  out.reserve(static_cast<std::size_t>(text.size()));
  AppendQStringAsCp1251(text, out);
  return out;
}

}  // namespace pairloom
