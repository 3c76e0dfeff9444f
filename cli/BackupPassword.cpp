// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/BackupPassword.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/OsServices.h"
#include "cli/ExportSources.h"
#include "transcript/ExportOpening.h"

namespace pairloom::cli {
namespace {

// No password is longer; a file's first line past it is no password.
constexpr std::size_t kPasswordBytesAtMost = 4096;

// The terminal whose echo is off while the password is asked for, for the signal action.
volatile sig_atomic_t promptActive = 0;
int promptTerminal = -1;
termios promptSaved{};

void RestoreTerminalAndDie(int signalNumber) {
  if (promptActive != 0) tcsetattr(promptTerminal, TCSANOW, &promptSaved);
  // The action was reset to the default one on delivery (SA_RESETHAND): raised again, it ends
  // the program as the signal would have, once this handler returns.
  raise(signalNumber);
}

// The echo off for the scope, given back on every way out.
class EchoOff {
 public:
  explicit EchoOff(int terminal) : terminal_(terminal) {
    if (tcgetattr(terminal, &saved_) != 0) return;
    promptSaved = saved_;
    promptTerminal = terminal;
    promptActive = 1;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    active_ = tcsetattr(terminal, TCSAFLUSH, &quiet) == 0;
    if (!active_) promptActive = 0;
  }
  ~EchoOff() {
    if (!active_) return;
    tcsetattr(terminal_, TCSAFLUSH, &saved_);
    promptActive = 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int terminal_;
  termios saved_{};
  bool active_ = false;
};

void WriteText(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

// One line from `fd` into secret bytes, without its line end; at most kPasswordBytesAtMost.
// nullopt for a read that failed before the line ended; `whole` tells whether it ended.
SecretBytes ReadLine(int fd, bool& whole, int& error) {
  SecretBytes line(kPasswordBytesAtMost);
  std::size_t length = 0;
  whole = false;
  error = 0;
  while (length < line.size()) {
    char c;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0 || c == '\n') {
      whole = true;
      break;
    }
    line.data()[length++] = static_cast<unsigned char>(c);
  }
  if (length > 0 && line.data()[length - 1] == '\r') --length;
  line.Shorten(length);
  return line;
}

}  // namespace

SecretBytes ReadPasswordFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw SourceUnusable("cannot read the password file '" + path + "': " + SysErrorMessage(errno));
  bool whole = false;
  int error = 0;
  SecretBytes password = ReadLine(fd, whole, error);
  close(fd);
  if (error != 0)
    throw SourceUnusable("cannot read the password file '" + path + "': " + SysErrorMessage(error));
  if (!whole)
    throw SourceUnusable("the password file '" + path + "' has no line end in its first " +
                         std::to_string(kPasswordBytesAtMost) + " bytes");
  if (password.empty()) throw SourceUnusable("the password file '" + path + "' begins empty");
  return password;
}

SecretBytes AskForPassword(const std::string& description) {
  // The controlling terminal, which standard input is; its own descriptor where it can't be
  // opened by name.
  int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  const bool opened = terminal >= 0;
  if (!opened) terminal = STDIN_FILENO;
  SecretBytes password;
  {
    const EchoOff echoOff(terminal);
    WriteText(opened ? terminal : STDERR_FILENO,
              "Password of the encrypted iPhone backup " + description + ": ");
    bool whole = false;
    int error = 0;
    password = ReadLine(terminal, whole, error);
  }
  // The line end typed was not echoed.
  WriteText(opened ? terminal : STDERR_FILENO, "\n");
  if (opened) close(terminal);
  return password;
}

BackupSecrets SecretsFor(const CommandLine& commandLine, ProgressSink* progress) {
  const std::string passwordFile = commandLine.passwordFile;
  BackupSecrets::PasswordSource source = [passwordFile](const std::string& folder,
                                                        const std::string& description) {
    if (!passwordFile.empty()) return ReadPasswordFile(passwordFile);
    if (isatty(STDIN_FILENO) == 0) return SecretBytes();
    return AskForPassword("'" + folder + "' (" + description + ")");
  };
  if (progress == nullptr) return BackupSecrets(std::move(source));
  // The derivation is the long step: a bar drawn from its first round.
  auto derivation = std::make_shared<BytesProgress>(*progress, 0);
  return BackupSecrets(std::move(source), [derivation](std::uint64_t done, std::uint64_t total) {
    derivation->Callback()(done, total);
  });
}

std::string PasswordNeededMessage(const std::string& coreMessage) {
  return coreMessage +
         "; give its password with --password-file=FILE (its first line), or run on a terminal "
         "to be asked for it";
}

void InstallTerminalRestoration() {
  struct sigaction action {};
  action.sa_handler = RestoreTerminalAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace pairloom::cli
