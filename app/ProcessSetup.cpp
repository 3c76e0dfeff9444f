// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProcessSetup.h"

#include <signal.h>
#include <unistd.h>

#include <cstddef>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/MappedFile.h"

namespace pairloom {

void ProcessSetup() {
  // A FIFO whose reader leaves during a Save must end in an error box, not take the window and
  // its unsaved transcript with it.
  signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // glibc raises its threshold for giving a large block a mapping of its own whenever such a
  // block is freed; from then on a run's large blocks (the name lists, the merge plan, the ring
  // of texts) come from arenas that a trim hands back only in part, and resident memory climbs
  // with every run. At a fixed threshold every large block is mapped on its own and goes back
  // to the system whole when freed, so that repeated runs level off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  // A file cut short by another program while it is mapped is read again, not a crash.
  const struct sigaction guard = MappedFileFaultAction();
  struct sigaction replaced {};
  sigaction(SIGBUS, &guard, &replaced);
  MappedFileGuardInstalled(replaced, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

}  // namespace pairloom
