// SPDX-License-Identifier: GPL-3.0-or-later
// What pairloom-merge sets for its whole process, once, at the top of main, and the tests that
// run its pieces call the same: SIGPIPE ignored and the fault action of mapped files installed.
// The core sets nothing process-wide itself. The allocator keeps its defaults here: a run with an
// export changes its policy where that run begins (MergeProgram.cpp), since the same policy for a
// folder run would hold more memory for no time gained (bench/LOG.md).
#pragma once

namespace pairloom::cli {

void ProcessSetup();

}  // namespace pairloom::cli
