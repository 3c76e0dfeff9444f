// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows-1251 codec.
#include "base/Cp1251.h"

#include <gtest/gtest.h>

#include <set>
#include "tests/support/Rows.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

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

struct LetterRow {
  const char* label;
  unsigned char byte;
  char16_t codePoint;
};

class KnownLetters : public ::testing::TestWithParam<LetterRow> {};

TEST_P(KnownLetters, MapToTheirCodePoints) {
  EXPECT_EQ(Cp1251ToUnicode(GetParam().byte), GetParam().codePoint);
}

INSTANTIATE_TEST_SUITE_P(
    Cp1251, KnownLetters,
    ::testing::Values(LetterRow{"capital A", 0xC0, u'А'}, LetterRow{"small ya", 0xFF, u'я'},
                      LetterRow{"capital yo", 0xA8, u'Ё'}, LetterRow{"small yo", 0xB8, u'ё'},
                      LetterRow{"euro sign", 0x88, u'€'}, LetterRow{"numero sign", 0xB9, u'№'},
                      LetterRow{"no-break space", 0xA0, 0x00A0},
                      LetterRow{"the undefined 0x98", 0x98, 0x0098},
                      LetterRow{"Latin A", 0x41, u'A'}, LetterRow{"NUL", 0x00, 0}),
    pairloom::testing::ByLabel());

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

// ASCII is checked a word at a time: a bad byte at any place within or after such a run, and a
// sequence split across a word's end, must still be found at its own offset.
TEST(Cp1251, InvalidUtf8OffsetAtEveryPlace) {
  const struct {
    const char* label;
    std::string bad;  // placed after the ASCII run; its offset there is expected
    std::size_t badAt;
  } cases[] = {
      {"a stray continuation byte", "\x80", 0},
      {"a lead byte at the end", "\xC3", 0},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"a good letter, then a cut one", "\xD0\x96\xE2\x82", 2},
  };
  for (const auto& c : cases) {
    for (std::size_t run = 0; run <= 17; ++run) {
      const std::string ascii(run, 'a');
      EXPECT_EQ(InvalidUtf8Offset(ascii + c.bad), run + c.badAt) << c.label << ", run " << run;
      EXPECT_EQ(InvalidUtf8Offset(ascii + c.bad + "tail of ascii"), run + c.badAt)
          << c.label << ", run " << run << ", ASCII after";
      const std::string good = ascii + "\xD0\x96" + ascii + "\xF0\x9F\x98\x80" + ascii;
      EXPECT_EQ(InvalidUtf8Offset(good), good.size()) << "valid, run " << run;
    }
  }
}

}  // namespace
}  // namespace pairloom
