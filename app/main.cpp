// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom: the window program. QApplication also sets the C library's locale from the
// environment, which the core's sorting and messages use.
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/DisplayCheck.h"
#include "app/ProcessSetup.h"
#include "app/ProgramInfo.h"
#include "ui/controls/Translations.h"
#include "ui/fMain.h"

namespace {

QtMessageHandler qtHandler = nullptr;
QStringList heldBack;

// While QApplication starts, a fatal message is the platform failing after all (the display
// went away since it was checked, as an X server resetting after its last client does): then
// the one line stands alone. Qt's other messages are held back until the start has succeeded.
void StartUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", pairloom::kNoDisplayMessage);
    std::_Exit(1);
  }
  heldBack << qFormatLogMessage(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  pairloom::ProcessSetup();
  // Answered without Qt, so that they need no display.
  if (const auto answer = pairloom::AnswerBeforeQt(std::vector<std::string>(argv, argv + argc))) {
    std::fputs(answer->standardError.c_str(), stderr);
    std::fputs(answer->standardOutput.c_str(), stdout);
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return written || answer->exitStatus != 0 ? answer->exitStatus : 1;
  }
  // Qt would abort with a core dump and a page about plugins.
  if (!pairloom::DisplayAvailable(argc, argv)) {
    std::fprintf(stderr, "%s\n", pairloom::kNoDisplayMessage);
    return 1;
  }
  qtHandler = qInstallMessageHandler(StartUpMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(qtHandler);
  for (const QString& message : heldBack) std::fprintf(stderr, "%s\n", qPrintable(message));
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
