// SPDX-License-Identifier: GPL-3.0-or-later
// The fonts the design names, and the substitutes Debian has for them.
#pragma once

#include <QFont>
#include <QString>

namespace pairloom {

// The window's font: "MS Sans Serif", 11 pixels, regular.
QFont DesignFont();
// The result view's font: "Arial Narrow", 13 pixels.
QFont ResultFont();

// `font`, condensed just enough (down to 85 % of its width) that `text` leaves `padding` pixels
// free on either side within `width`; the font unchanged when it already does.
QFont CondensedToFit(const QFont& font, const QString& text, int width, int padding);

// Maps the design's font names onto installed look-alikes; safe to call more than once.
void RegisterFontSubstitutes();

}  // namespace pairloom
