#include "tests/support/QtSupport.h"  // IWYU pragma: export
