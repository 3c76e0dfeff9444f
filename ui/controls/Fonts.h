// The fonts the design names, and the substitutes Debian has for them.
#pragma once

#include <QFont>

namespace pairloom {

// The window's font: "MS Sans Serif", 11 pixels, regular.
QFont DesignFont();
// The result view's font: "Arial Narrow", 13 pixels.
QFont ResultFont();

// Maps the design's font names onto installed look-alikes; safe to call more than once.
void RegisterFontSubstitutes();

}  // namespace pairloom
