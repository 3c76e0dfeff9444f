// Fixtures for the hostile-case tests: real temporary folders that clean up whatever a test
// left in them, the outcome of a core call as one comparable value, and a watchdog that runs a
// call in a child process so that a call that blocks fails the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "base/Errors.h"
#include "base/OsServices.h"
#include "tests/TestSupport.h"

namespace pairloom::hostile {

using TempDir = pairloom::testing::TempDir;

inline void WriteFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "<missing>";
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
  close(fd);
  return content;
}

// The names in a folder, to show that nothing (no temporary file) was left behind.
inline std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

// What a core call ended with: its result, or the kind of failure and its message.
struct Outcome {
  std::string kind;  // "ok" or the failure's class
  std::string text;  // the result, or the failure's message
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << outcome.kind << ": \"" << outcome.text << "\"";
}

inline Outcome Ok(std::string text = {}) { return {"ok", std::move(text)}; }
inline Outcome OpenFailure(const std::string& path, int error) {
  return {"EFOpenError", EFOpenError(path, SysErrorMessage(error)).Message()};
}
inline Outcome CreateFailure(const std::string& path, int error) {
  return {"EFCreateError", EFCreateError(path, SysErrorMessage(error)).Message()};
}
inline Outcome ReadFailure() { return {"EReadError", EReadError().Message()}; }
inline Outcome WriteFailure() { return {"EWriteError", EWriteError().Message()}; }

inline Outcome Capture(const std::function<std::string()>& call) {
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

// Runs the call in a child process and hands back its outcome, or nothing when it did not end
// within the time allowed (the child is then killed). `prepare` runs first in the child only.
inline std::optional<Outcome> RunWithWatchdog(const std::function<std::string()>& call,
                                              const std::function<void()>& prepare = {},
                                              int seconds = 10) {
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

inline bool IsRoot() { return geteuid() == 0; }

}  // namespace pairloom::hostile
