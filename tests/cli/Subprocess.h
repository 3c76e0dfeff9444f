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
  std::string out;
  std::string err;
};

enum class StdoutTo { kFile, kDevFull };
enum class StderrTo { kFile, kTerminal };

struct RunOptions {
  StdoutTo stdoutTo = StdoutTo::kFile;
  StderrTo stderrTo = StderrTo::kFile;
  std::string workingDirectory;  // empty: the test's own
};

// The child gets LC_ALL=C, so that messages and the name order are the same everywhere.
RunResult RunMerge(const std::vector<std::string>& arguments, const RunOptions& options = {});

// True when a pseudo-terminal can be had, for the cases that need a terminal on stderr.
bool TerminalAvailable();

// The support library's fixture and file helpers, by the names these tests use.
using pairloom::testing::TemporaryFolder;
using pairloom::testing::ToHex;
inline std::string ReadFileBytes(const std::string& path) {
  return pairloom::testing::ReadFile(path);
}

}  // namespace pairloom::cli::testing
