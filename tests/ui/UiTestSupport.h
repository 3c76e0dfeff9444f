// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/QtSupport.h"  // IWYU pragma: export
