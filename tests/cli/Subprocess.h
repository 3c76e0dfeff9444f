// Runs the built pairloom-merge as a child process and captures what it leaves behind, and makes
// the small on-disk archives the end-to-end tests work on.
#pragma once

#include <string>
#include <vector>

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

// A fresh folder, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }
  // Creates the sub-folders on the way; returns the full path.
  std::string Write(const std::string& relative, const std::string& bytes) const;
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
std::string ToHex(const std::string& bytes);

}  // namespace pairloom::cli::testing
