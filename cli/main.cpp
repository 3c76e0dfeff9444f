// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge: the console front end over the transcript builder.
#include <clocale>

#include "cli/MergeProgram.h"
#include "cli/ProcessSetup.h"

int main(int argc, char* argv[]) {
  // The invalid-date message and the name order follow the user's locale, as in the window.
  std::setlocale(LC_ALL, "");
  pairloom::cli::ProcessSetup();
  return pairloom::cli::RunMergeProgram(argc, argv);
}
