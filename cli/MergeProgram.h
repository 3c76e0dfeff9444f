// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge as a whole: parses the command line, runs the merge or the check, and turns
// every outcome into output and an exit status. The transcript is gathered in memory and written
// only once the run has finished, so a failed run leaves no output behind.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/DateTime.h"

namespace pairloom::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Standard output and standard error are the file descriptors 1 and 2.
int RunMergeProgram(int argc, char* argv[]);

// Runs `body` and gives its exit status, or turns whatever it throws into its line on standard
// error and its status: 2 for a usage error or a folder that cannot be read, 1 for any other
// failure, a standard exception or anything else thrown included. Nothing reaches
// std::terminate.
int RunReportingFailures(const std::function<int()>& body);

}  // namespace pairloom::cli
