// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ProcessSetup.h"

#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "base/MappedFile.h"
#include "cli/BackupPassword.h"

namespace pairloom::cli {

void ProcessSetup() {
  // A reader that leaves is a write failure the program reports, naming the file, not a death.
  signal(SIGPIPE, SIG_IGN);
  // A chat cut short by another program while it is mapped is read again, not a crash.
  const struct sigaction guard = MappedFileFaultAction();
  struct sigaction replaced {};
  sigaction(SIGBUS, &guard, &replaced);
  MappedFileGuardInstalled(replaced, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  // A signal that ends the program while a password is asked for gives the terminal its echo.
  InstallTerminalRestoration();
}

}  // namespace pairloom::cli
