// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows-1251 codec.
#include "base/Cp1251.h"

#include <gtest/gtest.h>

#include <set>

namespace pairloom {
namespace {

TEST(Cp1251, EveryByteMapsToADistinctCodePointAndBack) {
  std::set<char16_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char16_t cp = Cp1251ToUnicode(static_cast<unsigned char>(b));
    EXPECT_TRUE(seen.insert(cp).second) << "byte " << b;
    char back = 0;
    ASSERT_TRUE(UnicodeToCp1251(cp, back)) << "byte " << b;
    EXPECT_EQ(static_cast<unsigned char>(back), b);
  }
}

TEST(Cp1251, KnownLetters) {
  struct Case {
    unsigned char byte;
    char16_t codePoint;
  } cases[] = {{0xC0, u'А'}, {0xFF, u'я'},   {0xA8, u'Ё'},   {0xB8, u'ё'}, {0x88, u'€'},
               {0xB9, u'№'}, {0xA0, 0x00A0}, {0x98, 0x0098}, {0x41, u'A'}, {0x00, 0}};
  for (const auto& c : cases) EXPECT_EQ(Cp1251ToUnicode(c.byte), c.codePoint) << int(c.byte);
}

TEST(Cp1251, Utf8Conversions) {
  const std::string names = "\xC2\xE5\xE4\xF3\xF9\xE8\xE9";  // "Ведущий"
  EXPECT_EQ(Cp1251ToUtf8(names), "Ведущий");
  std::string out;
  ASSERT_TRUE(Utf8ToCp1251("Ведущий", out));
  EXPECT_EQ(out, names);

  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_TRUE(Utf8ToCp1251(Cp1251ToUtf8(all), out));
  EXPECT_EQ(out, all);

  const char* rejected[] = {"日本", "\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "a\xE2\x82", "😀"};
  for (const char* text : rejected) EXPECT_FALSE(Utf8ToCp1251(text, out)) << text;
}

}  // namespace
}  // namespace pairloom
