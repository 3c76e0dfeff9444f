// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-process: one Process run of the window on two archives, offscreen, as the user
// would make it: the folders typed into both panels, then a click on Process. The window is
// shown, so the gauge paints as it advances; the program ends right after the run, without
// destroying the window.
//
// Usage: pairloom-bench-process [--runs N] LEAD_FOLDER FOLLOWER_FOLDER
// Prints, for each of N runs (one unless told), the time from the click to the transcript shown,
// the result view's line count and the resident memory after the run: over repeated runs the
// memory must level off.
#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ResidentMemory.h"
#include "app/ProcessSetup.h"
#include "ui/controls/Memo.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

int main(int argc, char** argv) {
  // As the window program's main: its memory over repeated runs is the program's.
  pairloom::ProcessSetup();
  int runs = 1;
  if (argc == 5 && std::string(argv[1]) == "--runs") {
    runs = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 3 || runs < 1) {
    std::fprintf(stderr, "usage: pairloom-bench-process [--runs N] LEAD_FOLDER FOLLOWER_FOLDER\n");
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
  int lines = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    window.bnProcess->click();
    // The transcript painted, as the bare view's is.
    QApplication::processEvents();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    lines = window.meResult->LineCount();
    std::printf("Process: %.1f ms, %d lines, %ld KiB resident\n", took.count(), lines,
                pairloom::bench::ResidentKiB());
    std::fflush(stdout);
  }
  // Tearing down a view of 100,000 lines is no part of Process and would only blur the figure.
  std::_Exit(lines > 0 ? 0 : 1);
}
