// SPDX-License-Identifier: GPL-3.0-or-later
// What pairloom-merge sets for its whole process, once, at the top of main, and the tests that
// run its pieces call the same: SIGPIPE ignored, the fault action of mapped files installed, and
// the fatal signals' action that gives the terminal its echo back while a password is asked for.
// The core sets nothing process-wide itself.
#pragma once

namespace pairloom::cli {

void ProcessSetup();

}  // namespace pairloom::cli
