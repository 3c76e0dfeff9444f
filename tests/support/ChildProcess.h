// SPDX-License-Identifier: GPL-3.0-or-later
// Core calls run in a child process: under a watchdog, so that a call that blocks fails the
// test instead of hanging it, and as an unprivileged user, so that the permission cases run
// (and do not skip) under root, where CI runs, as under a normal user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/Outcome.h"
#include "tests/support/TempDir.h"

namespace pairloom::testing {

inline constexpr uid_t kNobody = 65534;

bool IsRoot();

// Runs the call in a child process and hands back its outcome, or nothing when it did not end
// within the time allowed (the child is then killed). `prepare` runs first in the child only;
// a failure it throws is the outcome "unexpected".
std::optional<Outcome> RunWithWatchdog(const std::function<std::string()>& call,
                                       const std::function<void()>& prepare = {}, int seconds = 10);

// As RunWithWatchdog, with the child as an ordinary user who owns everything in `dir`, as a
// user owns their own archive. Under root the tree is handed to user 65534 first and the child
// drops root for good (groups, group and user); otherwise the child runs as the caller. A child
// that stays privileged ends as the outcome "unexpected", never as a pass.
std::optional<Outcome> RunAsUnprivilegedUser(const TempDir& dir,
                                             const std::function<std::string()>& call,
                                             int seconds = 10);

}  // namespace pairloom::testing
