// pairloom: the window program. QApplication also sets the C library's locale from the
// environment, which the core's sorting and messages use.
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/DisplayCheck.h"
#include "ui/controls/Translations.h"
#include "ui/fMain.h"

int main(int argc, char** argv) {
  // Qt would abort with a core dump and a page about plugins.
  if (!pairloom::DisplayAvailable(argc, argv)) {
    std::fprintf(stderr, "%s\n", pairloom::kNoDisplayMessage);
    return 1;
  }
  QApplication application(argc, argv);
  // The name only: a display name would be appended to every window title, the folder
  // dialog's prompt included. The error box takes its title from the name.
  QApplication::setApplicationName(QStringLiteral("Pairloom"));
  pairloom::InstallQtTranslations();
  // The PNG stands in where Qt's SVG plugins are missing.
  QIcon icon(QStringLiteral(":/icons/pairloom.svg"));
  icon.addFile(QStringLiteral(":/icons/pairloom.png"));
  QApplication::setWindowIcon(icon);
  // Lets Wayland taskbars match the window to its launcher, and so to its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.pairloom.Pairloom"));
  pairloom::TfmMain window;
  window.show();
  return application.exec();
}
