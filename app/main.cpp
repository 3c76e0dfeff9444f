// pairloom: the window program. QApplication also sets the C library's locale from the
// environment, which the core's sorting and messages use.
#include <QApplication>
#include <QIcon>

#include "ui/fMain.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pairloom"));
  QApplication::setApplicationDisplayName(QStringLiteral("Pairloom"));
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
