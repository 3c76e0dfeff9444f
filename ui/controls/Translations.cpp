// SPDX-License-Identifier: GPL-3.0-or-later
// qtbase_<language>.qm from the folder Qt was installed with (qt6-translations-l10n on Debian).
#include "ui/controls/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace pairloom {

QTranslator* InstallQtTranslations(const QLocale& locale) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Tries the locale's UI languages in order: ru_RU, then ru, and so on.
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace pairloom
