// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ChildProcess.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace pairloom::testing {

Outcome Capture(const std::function<std::string()>& call) {
  try {
    return Ok(call());
  } catch (const EFOpenError& e) {
    return {"EFOpenError", e.Message()};
  } catch (const EReadError& e) {
    return {"EReadError", e.Message()};
  } catch (const EFCreateError& e) {
    return {"EFCreateError", e.Message()};
  } catch (const EWriteError& e) {
    return {"EWriteError", e.Message()};
  } catch (const EConvertError& e) {
    return {"EConvertError", e.Message()};
  }
}

bool IsRoot() { return geteuid() == 0; }

std::optional<Outcome> RunWithWatchdog(const std::function<std::string()>& call,
                                       const std::function<void()>& prepare, int seconds) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    Outcome outcome{"crashed", ""};
    try {
      if (prepare) prepare();
      outcome = Capture(call);
    } catch (const std::exception& e) {
      outcome = {"unexpected", e.what()};
    }
    const std::string message = outcome.kind + '\n' + outcome.text;
    (void)!write(fds[1], message.data(), message.size());
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  bool ended = false;
  for (int waited = 0; waited < seconds * 10 && !ended; ++waited) {
    pollfd pending{fds[0], POLLIN, 0};
    if (poll(&pending, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0)
      ended = true;
    else
      message.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ended) return std::nullopt;
  const auto newline = message.find('\n');
  if (newline == std::string::npos) return Outcome{"crashed", message};
  return Outcome{message.substr(0, newline), message.substr(newline + 1)};
}

std::optional<Outcome> RunAsUnprivilegedUser(const TempDir& dir,
                                             const std::function<std::string()>& call,
                                             int seconds) {
  const bool root = IsRoot();
  if (root) {
    // Links are handed over themselves, never what they point at.
    if (lchown(dir.path().c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("cannot hand the test folder over");
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.path(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (lchown(it->path().c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot hand " + it->path().string() + " over");
    }
    if (error) throw std::runtime_error("cannot list the test folder: " + error.message());
  }
  return RunWithWatchdog(
      call,
      [root] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
          throw std::runtime_error("cannot drop root");
        if (IsRoot() || setuid(0) == 0) throw std::runtime_error("still privileged");
      },
      seconds);
}

}  // namespace pairloom::testing
