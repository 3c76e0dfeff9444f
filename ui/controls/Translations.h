// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own translations, so that the standard dialogs (file and folder dialogs, their
// questions and warnings, the message boxes' buttons) speak the user's language. The window's
// own captions are not translated: they are Russian by design.
#pragma once

#include <QLocale>

class QTranslator;

namespace pairloom {

// Installs Qt's translation for `locale` from Qt's translations folder, owned by the
// application; returns it, or null when Qt has none for that language.
QTranslator* InstallQtTranslations(const QLocale& locale = QLocale());

}  // namespace pairloom
