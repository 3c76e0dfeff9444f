// pairloom: the window program. QApplication also sets the C library's locale from the
// environment, which the core's sorting and messages use.
#include <QApplication>

#include "ui/fMain.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pairloom"));
  QApplication::setApplicationDisplayName(QStringLiteral("Pairloom"));
  pairloom::TfmMain window;
  window.show();
  return application.exec();
}
