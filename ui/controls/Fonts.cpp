// Font names of the design and their substitutes from fonts-liberation.
#include "ui/controls/Fonts.h"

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

void RegisterFontSubstitutes() {
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(
      QStringLiteral("Arial Narrow"),
      {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
}

}  // namespace pairloom
