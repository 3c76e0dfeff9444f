// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's own options, answered before Qt or a display is needed: --help and
// --version print on standard output, as console programs do, and the program ends there; an
// option that neither the program nor Qt takes ends it with a usage error, as the console
// merger's do.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pairloom {

// What the program answers before Qt starts, and the exit status it then ends with.
struct EarlyAnswer {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// The exit status of a usage error, as for pairloom-merge.
inline constexpr int kWindowExitUsage = 2;

// The answer when the arguments ask for --help or --version, or hold an option that is
// neither the program's nor one Qt's application object takes; else nothing, and Qt takes
// the arguments. The options are read in order, so the first of these wins. An option after
// "--" is no option, and neither is a value a Qt option takes.
std::optional<EarlyAnswer> AnswerBeforeQt(const std::vector<std::string>& arguments);

std::string WindowHelpText();
std::string WindowVersionText();

}  // namespace pairloom
