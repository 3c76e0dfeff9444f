// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt side of the one Windows-1251 codec: the transcript's bytes become the QString the
// widgets show, and what the widgets hold goes back to bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace pairloom {

QString Cp1251ToQString(std::string_view bytes);

// Appends the Windows-1251 bytes of `text` to `out`; a character Windows-1251 lacks (one a
// user typed or pasted) becomes "?", a surrogate pair counting as one character.
void AppendQStringAsCp1251(const QString& text, std::string& out);

std::string QStringToCp1251(const QString& text);

}  // namespace pairloom
