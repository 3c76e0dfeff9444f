// SPDX-License-Identifier: GPL-3.0-or-later
// The separators read from the locale's date and time formats.
#include <gtest/gtest.h>

#include "base/OsServices.h"
#include "tests/support/Rows.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

struct FormatRow {
  const char* label;
  const char* format;
  char expected;  // with '#' as the fallback
};

class SeparatorOfRealFormats : public ::testing::TestWithParam<FormatRow> {};

TEST_P(SeparatorOfRealFormats, IsTheFirstLiteral) {
  EXPECT_EQ(SeparatorOfFormat(GetParam().format, '#'), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    SeparatorOfFormat, SeparatorOfRealFormats,
    ::testing::Values(
        // D_FMT and T_FMT as locales spell them.
        FormatRow{"ru_RU and de_DE dates", "%d.%m.%Y", '.'},
        FormatRow{"en_US dates", "%m/%d/%Y", '/'}, FormatRow{"sv_SE dates", "%Y-%m-%d", '-'},
        FormatRow{"en_GB dates", "%d/%m/%y", '/'}, FormatRow{"C dates", "%m/%d/%y", '/'},
        FormatRow{"most times", "%H:%M:%S", ':'}, FormatRow{"12-hour clocks", "%I:%M:%S %p", ':'},
        FormatRow{"fi_FI times", "%H.%M.%S", '.'},
        // Modifiers belong to their directive and are never the separator.
        FormatRow{"E modifier", "%Ey/%m/%d", '/'}, FormatRow{"O modifier", "%OH:%OM:%OS", ':'},
        FormatRow{"minus flag", "%-d.%-m.%Y", '.'}, FormatRow{"underscore flag", "%_d-%_m", '-'},
        FormatRow{"zero flag", "%0d/%0m", '/'}, FormatRow{"caret flag", "%^a %d.%m", '.'},
        // Blanks and non-ASCII bytes are passed over; with no other literal, the fallback stands.
        FormatRow{"blanks only", "%a %d %b %Y", '#'},
        FormatRow{"a Japanese date in UTF-8", "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", '#'},
        FormatRow{"r directive alone", "%r", '#'}, FormatRow{"D directive alone", "%D", '#'},
        FormatRow{"empty format", "", '#'},
        // A format cut off inside a directive reads no further.
        FormatRow{"a lone percent", "%", '#'}, FormatRow{"cut after E", "%E", '#'},
        FormatRow{"cut after O", "%d%O", '#'}),
    testing::ByLabel());

TEST(SeparatorOfFormat, NoFormatGivesTheFallback) {
  EXPECT_EQ(SeparatorOfFormat(nullptr, '/'), '/');
}

}  // namespace
}  // namespace pairloom
