// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/cli/Subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <stdexcept>

namespace pairloom::cli::testing {

bool TerminalAvailable() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

RunResult RunMerge(const std::vector<std::string>& arguments, const RunOptions& options) {
  const TempDir capture;
  const std::string outPath = capture.File("stdout");
  const std::string errPath = capture.File("stderr");

  std::vector<std::string> words = {PAIRLOOM_MERGE_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=" + options.locale;
  char* envp[] = {locale.data(), nullptr};

  const bool stdoutOnTerminal = options.stdoutTo == StdoutTo::kTerminal;
  const bool stderrOnTerminal = options.stderrTo == StderrTo::kTerminal;
  int master = -1;
  int slave = -1;
  if (stdoutOnTerminal || stderrOnTerminal || options.stdinOnTerminal) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.terminalColumns);
    size.ws_row = options.terminalColumns > 0 ? 24 : 0;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("no pseudo-terminal");
  }
  const bool drop = options.unprivileged && geteuid() == 0;

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    // Only async-signal-safe calls from here on: the child of a test process.
    const int in = options.stdinOnTerminal ? slave : open("/dev/null", O_RDONLY);
    const int out = stdoutOnTerminal                         ? slave
                    : options.stdoutTo == StdoutTo::kDevFull ? open("/dev/full", O_WRONLY)
                    : !options.stdoutAppendsTo.empty()
                        ? open(options.stdoutAppendsTo.c_str(), O_WRONLY | O_APPEND)
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        stderrOnTerminal ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    if (master >= 0) {
      // A session of its own with the terminal as its controlling one, as a shell would give.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      close(master);
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
      _exit(126);
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(126);
    if (options.addressSpace != 0) {
      const rlimit limit{options.addressSpace, options.addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    // The alarm outlives execve: a child that runs on past it is killed.
    if (options.watchdogSeconds != 0) alarm(options.watchdogSeconds);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }

  RunResult result;
  int status = 0;
  if (master >= 0) {
    close(slave);
    std::string& terminal = stderrOnTerminal   ? result.err
                            : stdoutOnTerminal ? result.out
                                               : result.terminal;
    bool answered = options.waitFor.empty();
    // Read while the child runs, so that a full terminal buffer can never stall it; once no
    // process holds the other side any more, read reports EIO.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    for (bool exited = false;;) {
      pollfd watch = {master, POLLIN, 0};
      poll(&watch, 1, 20);
      char buffer[4096];
      ssize_t got;
      while ((got = read(master, buffer, sizeof buffer)) > 0)
        terminal.append(buffer, static_cast<std::size_t>(got));
      if (!answered && terminal.find(options.waitFor) != std::string::npos) {
        answered = true;
        if (!options.typed.empty())
          (void)!write(master, options.typed.data(), options.typed.size());
        if (options.signalThen != 0) kill(child, options.signalThen);
      }
      if (exited) break;
      exited = waitpid(child, &status, WNOHANG) == child;
    }
    termios after{};
    result.terminalEchoesAfter = tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
    result.terminal = terminal;
    close(master);
  } else {
    waitpid(child, &status, 0);
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (options.stdoutTo == StdoutTo::kFile && options.stdoutAppendsTo.empty())
    result.out = ReadFileBytes(outPath);
  if (!stderrOnTerminal) result.err = ReadFileBytes(errPath);
  return result;
}

}  // namespace pairloom::cli::testing
