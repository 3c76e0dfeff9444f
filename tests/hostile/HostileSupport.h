#include "tests/support/Support.h"  // IWYU pragma: export
