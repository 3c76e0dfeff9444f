// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge: the console front end over the transcript builder.
#include <clocale>
#include <csignal>

#include "cli/MergeProgram.h"

int main(int argc, char* argv[]) {
  // The invalid-date message and the name order follow the user's locale, as in the window.
  std::setlocale(LC_ALL, "");
  // A reader that leaves is a write failure the program reports, naming the file, not a death.
  std::signal(SIGPIPE, SIG_IGN);
  return pairloom::cli::RunMergeProgram(argc, argv);
}
