// SPDX-License-Identifier: GPL-3.0-or-later
// The test support library in one include: the temporary-folder fixture, whole-file reads and
// writes, the recording sinks, the worked example, outcomes, child processes and row names.
#pragma once

// What the tests use around the fixtures, so that a test file needs little else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/NameLists.h"
#include "tests/support/Outcome.h"
#include "tests/support/RecordingSinks.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/support/WorkedExample.h"

// The hostile tests spell the same helpers from their own namespace.
namespace pairloom::hostile {
using namespace pairloom::testing;
}  // namespace pairloom::hostile
