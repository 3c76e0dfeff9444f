// SPDX-License-Identifier: GPL-3.0-or-later
// Font names of the design and their substitutes from fonts-liberation, with colour emoji
// from fonts-noto-color-emoji.
#include "ui/controls/Fonts.h"

#include <QFontMetrics>
#include <QStringList>

namespace pairloom {

QFont DesignFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  return font;
}

QFont ResultFont() {
  QFont font(QStringLiteral("Arial Narrow"));
  font.setPixelSize(13);
  return font;
}

QFont CondensedToFit(const QFont& font, const QString& text, int width, int padding) {
  // The substitutes are wider than the design's font, whose captions were made to fit it.
  if (QFontMetrics(font).horizontalAdvance(text) + 2 * padding <= width) return font;
  QFont fitted = font;
  for (int stretch = 95; stretch >= 85; stretch -= 5) {
    fitted.setStretch(stretch);
    if (QFontMetrics(fitted).horizontalAdvance(text) + 2 * padding <= width) return fitted;
  }
  return fitted;
}

// The colour emoji font comes before DejaVu, whose black-and-white emoji Qt's own fallback
// would pick first.
void RegisterFontSubstitutes() {
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Color Emoji"),
                              QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(
      QStringLiteral("Arial Narrow"),
      {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Noto Color Emoji"),
       QStringLiteral("DejaVu Sans Condensed")});
}

}  // namespace pairloom
