#include "tests/cli/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace pairloom::cli::testing {
namespace {

struct Terminal {
  int master = -1;
  std::string slaveName;
};

Terminal OpenTerminal() {
  Terminal terminal;
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal.master < 0) return terminal;
  if (grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) {
    close(terminal.master);
    terminal.master = -1;
    return terminal;
  }
  terminal.slaveName = ptsname(terminal.master);
  return terminal;
}

}  // namespace

bool TerminalAvailable() {
  const Terminal terminal = OpenTerminal();
  if (terminal.master < 0) return false;
  close(terminal.master);
  return true;
}

RunResult RunMerge(const std::vector<std::string>& arguments, const RunOptions& options) {
  const TemporaryFolder capture;
  const std::string outPath = capture.path() + "/stdout";
  const std::string errPath = capture.path() + "/stderr";

  std::vector<std::string> words = {PAIRLOOM_MERGE_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C";
  char* envp[] = {locale.data(), nullptr};

  RunResult result;
  Terminal terminal;
  if (options.stderrTo == StderrTo::kTerminal) {
    terminal = OpenTerminal();
    if (terminal.master < 0) throw std::runtime_error("no pseudo-terminal");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.stdoutTo == StdoutTo::kDevFull)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
  if (options.stderrTo == StderrTo::kTerminal)
    posix_spawn_file_actions_addopen(&actions, 2, terminal.slaveName.c_str(), O_RDWR | O_NOCTTY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

  pid_t child;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);

  int status = 0;
  if (options.stderrTo == StderrTo::kTerminal) {
    // Read while the child runs, so that a full terminal buffer can never stall it; once no
    // process holds the other side any more, read reports EIO.
    fcntl(terminal.master, F_SETFL, fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
    for (bool exited = false;;) {
      pollfd watch = {terminal.master, POLLIN, 0};
      poll(&watch, 1, 20);
      char buffer[4096];
      ssize_t got;
      while ((got = read(terminal.master, buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<std::size_t>(got));
      if (exited) break;
      exited = waitpid(child, &status, WNOHANG) == child;
    }
    close(terminal.master);
  } else {
    waitpid(child, &status, 0);
    result.err = ReadFileBytes(errPath);
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (options.stdoutTo == StdoutTo::kFile) result.out = ReadFileBytes(outPath);
  return result;
}

}  // namespace pairloom::cli::testing
