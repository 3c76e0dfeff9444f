// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-process: one Process run of the window on two archives, offscreen, as the user
// would make it: the folders typed into both panels, then a click on Process. The window is
// shown, so the gauge paints as it advances; the program ends right after the run, without
// destroying the window.
//
// Usage: pairloom-bench-process LEAD_FOLDER FOLLOWER_FOLDER
// Prints the click-to-end time, the result view's line count and the resident memory after the
// run.
#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ResidentMemory.h"
#include "ui/controls/Memo.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pairloom-bench-process LEAD_FOLDER FOLLOWER_FOLDER\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string lead = argv[1];
  const std::string follower = argv[2];
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pairloom"));
  pairloom::TfmMain window;
  window.show();
  QApplication::processEvents();
  window.fmMasterPerson->SetDirectory(lead);
  window.fmSlavePerson->SetDirectory(follower);
  QApplication::processEvents();
  if (!window.bnProcess->isEnabled()) {
    std::fprintf(stderr, "pairloom-bench-process: Process is not enabled for these folders\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  window.bnProcess->click();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  const int lines = window.meResult->LineCount();
  std::printf("Process: %.1f ms, %d lines, %ld KiB resident\n", took.count(), lines,
              pairloom::bench::ResidentKiB());
  std::fflush(stdout);
  // Tearing down a view of 100,000 lines is no part of Process and would only blur the figure.
  std::_Exit(lines > 0 ? 0 : 1);
}
