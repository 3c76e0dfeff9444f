// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built pairloom-merge as a child process and captures what it leaves behind, and makes
// the small on-disk archives the end-to-end tests work on.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace pairloom::cli::testing {

struct RunResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
  // With a terminal: what it showed (also in `out` or `err` where one of them is on it), and
  // whether it echoes once the child is gone.
  std::string terminal;
  bool terminalEchoesAfter = false;
};

enum class StdoutTo { kFile, kDevFull, kTerminal };
enum class StderrTo { kFile, kTerminal };

struct RunOptions {
  StdoutTo stdoutTo = StdoutTo::kFile;
  StderrTo stderrTo = StderrTo::kFile;
  std::string workingDirectory;  // empty: the test's own
  // The child's LC_ALL; "C" keeps messages and the name order the same everywhere.
  std::string locale = "C";
  // The pseudo-terminal's width; 0 leaves it unset, as a fresh one is.
  int terminalColumns = 0;
  // Run as the unprivileged user "nobody" when the tests run as root, so that permissions
  // bind; otherwise as the user the tests run as.
  bool unprivileged = false;
  // With StdoutTo::kFile: when not empty, standard output appends to this file (as the shell's
  // ">>" gives it) instead of a capture of its own; `out` stays empty.
  std::string stdoutAppendsTo;
  // The child's address space in bytes (ulimit -v), 0 for none; and the seconds after which it
  // is killed (then exitCode is -1), 0 for no watchdog.
  unsigned long long addressSpace = 0;
  unsigned watchdogSeconds = 0;
  // Standard input on the pseudo-terminal too (stdin is /dev/null otherwise). Once the terminal
  // shows `waitFor`, `typed` is typed on it, or else `signalThen` sent to the child.
  bool stdinOnTerminal = false;
  std::string waitFor;
  std::string typed;
  int signalThen = 0;
};

// Whatever is on the terminal goes to `out` or `err`, whichever stream is on it (standard
// error when both are), with the terminal's own line ends (LF shown as CR LF).
RunResult RunMerge(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The user id RunOptions::unprivileged runs as.
inline constexpr unsigned kNobody = 65534;

// True when a pseudo-terminal can be had, for the cases that need a terminal on stderr.
bool TerminalAvailable();

// The support library's fixture and file helpers, by the names these tests use.
using pairloom::testing::TempDir;
using pairloom::testing::ToHex;
inline std::string ReadFileBytes(const std::string& path) {
  return pairloom::testing::ReadFile(path);
}

}  // namespace pairloom::cli::testing
