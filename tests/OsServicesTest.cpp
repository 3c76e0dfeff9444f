// SPDX-License-Identifier: GPL-3.0-or-later
// The separators read from the locale's date and time formats.
#include <gtest/gtest.h>

#include "base/OsServices.h"

namespace pairloom {
namespace {

TEST(SeparatorOfFormat, ReadsTheFirstLiteralOfRealLocaleFormats) {
  struct Case {
    const char* format;
    char expected;  // with '#' as the fallback
  } cases[] = {
      // D_FMT and T_FMT as locales spell them.
      {"%d.%m.%Y", '.'},     // ru_RU, de_DE
      {"%m/%d/%Y", '/'},     // en_US
      {"%Y-%m-%d", '-'},     // sv_SE
      {"%d/%m/%y", '/'},     // en_GB
      {"%m/%d/%y", '/'},     // C
      {"%H:%M:%S", ':'},     // most T_FMT
      {"%I:%M:%S %p", ':'},  // 12-hour clocks
      {"%H.%M.%S", '.'},     // fi_FI
      // Modifiers belong to their directive and are never the separator.
      {"%Ey/%m/%d", '/'},
      {"%OH:%OM:%OS", ':'},
      {"%-d.%-m.%Y", '.'},
      {"%_d-%_m", '-'},
      {"%0d/%0m", '/'},
      {"%^a %d.%m", '.'},
      // Blanks and non-ASCII bytes are passed over; with no other literal, the fallback stands.
      {"%a %d %b %Y", '#'},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", '#'},  // "%Y年%m月%d日" in UTF-8
      {"%r", '#'},
      {"%D", '#'},
      {"", '#'},
      // A format cut off inside a directive reads no further.
      {"%", '#'},
      {"%E", '#'},
      {"%d%O", '#'},
  };
  for (const auto& c : cases) EXPECT_EQ(SeparatorOfFormat(c.format, '#'), c.expected) << c.format;
  EXPECT_EQ(SeparatorOfFormat(nullptr, '/'), '/');
}

}  // namespace
}  // namespace pairloom
