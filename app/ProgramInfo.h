// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's own options, answered before Qt or a display is needed: --help and
// --version print on standard output, as console programs do, and the program ends there.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pairloom {

// The text for --help or --version when the arguments ask for one, else nothing: then Qt takes
// the arguments (its own options, such as -platform, keep working). An option after "--" is
// no option.
std::optional<std::string> InformationAsked(const std::vector<std::string>& arguments);

std::string WindowHelpText();
std::string WindowVersionText();

}  // namespace pairloom
