// SPDX-License-Identifier: GPL-3.0-or-later
// What the window program sets for its whole process, once, at the top of main: SIGPIPE
// ignored, the allocator's policy for large blocks and the fault action of mapped files. The
// core and the controls set nothing process-wide themselves.
#pragma once

namespace pairloom {

void ProcessSetup();

}  // namespace pairloom
