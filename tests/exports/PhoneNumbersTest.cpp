// SPDX-License-Identifier: GPL-3.0-or-later
// Phone numbers: spellings of one number, senders by name, the region from the locale, and the
// choice of a conversation by who.
#include "exports/PhoneNumbers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "tests/support/Environment.h"

namespace pairloom {
namespace {

TEST(PhoneNumbers, KeysOfSpellings) {
  struct Case {
    const char* address;
    const char* region;
    const char* key;
  } cases[] = {
      {"8 912 345-67-89", "RU", "+79123456789"},
      {"+7 (912) 345 67 89", "RU", "+79123456789"},
      {"89123456789", "RU", "+79123456789"},
      {"+79123456789", "RU", "+79123456789"},
      {"  +7 912 345 67 89 ", "", "+79123456789"},  // international needs no region
      {"+79123456789", "DE", "+79123456789"},
      {"030 1234567", "DE", "+49301234567"},
      {"(212) 555-0123", "US", "+12125550123"},
      // Without a region a national spelling stays as written, trimmed.
      {" 89123456789", "", "89123456789"},
      // Senders by name and short codes compare as written.
      {"MTS", "RU", "MTS"},
      {" Bank-24 ", "RU", "Bank-24"},
      {"900", "RU", "900"},
      {"", "RU", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConversationKeyOf(c.address, c.region), c.key)
        << '"' << c.address << "\" in " << c.region;
  }
}

// Past 64 characters once the usual separators are gone, an address is no number and is never
// handed to the library (whose time grows faster than the length): kept as written, shown as
// written. Separators, however many, do not count.
TEST(PhoneNumbers, LongerThanAnyNumber) {
  const std::string spaced = "+7" + std::string(200, ' ') + "912.345-67-89";
  const std::string digits64 = "+" + std::string(64, '7');
  const std::string digits65 = "+" + std::string(65, '7');
  struct Case {
    const char* name;
    std::string address;
    std::string key;
  } cases[] = {
      {"ManySeparators", spaced, "+79123456789"},
      {"SixtyFourDigits", digits64, digits64},  // parsed, no possible number
      {"SixtyFiveDigits", digits65, digits65},
      {"BracketsAndDashesDoNotCount", "+7(912)[345]-67-89" + std::string(100, '-'), "+79123456789"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConversationKeyOf(c.address, "RU"), c.key) << c.name;
  }
  EXPECT_EQ(DisplayNumberOf(digits65), digits65);
  EXPECT_EQ(PrevailingRegionOf({digits65, digits65, "+79123456789"}), "RU");
}

TEST(PhoneNumbers, DisplayForms) {
  EXPECT_EQ(DisplayNumberOf("+79123456789"), "+7 912 345-67-89");
  EXPECT_EQ(DisplayNumberOf("+49301234567"), "+49 30 1234567");
  EXPECT_EQ(DisplayNumberOf("MTS"), "MTS");
  EXPECT_EQ(DisplayNumberOf("900"), "900");
  EXPECT_EQ(DisplayNumberOf("+79123456789,+79161112233"), "+7 912 345-67-89, +7 916 111-22-33");
}

using testing::ScopedEnvironment;

TEST(PhoneNumbers, RegionFromLocale) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* region;
  } cases[] = {
      {nullptr, nullptr, "ru_RU.UTF-8", "RU"},
      {nullptr, nullptr, "de_AT@euro", "AT"},
      {nullptr, "en_US.UTF-8", "ru_RU.UTF-8", "US"},
      {"pt_br.utf8", "en_US.UTF-8", "ru_RU.UTF-8", "BR"},
      {"", "", "fr_CA", "CA"},  // empty counts as unset
      {nullptr, nullptr, "C.UTF-8", ""},
      {"C", nullptr, "ru_RU.UTF-8", ""},  // the first that is set decides
      {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "es_419.UTF-8", ""},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment(
        {{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}});
    EXPECT_EQ(RegionFromLocale(), c.region)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

std::vector<Conversation> Listed() {
  std::vector<Conversation> list(6);
  list[0].key = "+79123456789";
  list[0].contactName = "Anna";
  list[1].key = "+79161112233";
  list[1].contactName = "Boris";
  list[2].key = "+79035550000";
  list[2].contactName = "Boris";  // a second number of the same name
  list[3].key = "MTS";
  list[4].key = "+79123456789,+79161112233";
  list[4].contactName = "Anna, Boris";
  list[4].group = true;
  list[5].key = "+79260001122";
  list[5].contactName = "Вера";
  return list;
}

TEST(PhoneNumbers, ChoosingAConversation) {
  using Outcome = ConversationChoice::Outcome;
  struct Case {
    const char* who;
    Outcome outcome;
    std::size_t index;
    std::vector<std::size_t> candidates;
  } cases[] = {
      {"8 912 345-67-89", Outcome::kFound, 0, {}},
      {"+7 (912) 345 67 89", Outcome::kFound, 0, {}},
      {"89123456789", Outcome::kFound, 0, {}},
      {"Anna", Outcome::kFound, 0, {}},
      {"anna", Outcome::kFound, 0, {}},  // when nothing is written that way, any case will do
      {" Вера ", Outcome::kFound, 5, {}},
      {"MTS", Outcome::kFound, 3, {}},
      {"Boris", Outcome::kAmbiguous, 0, {1, 2}},
      // None: the nearest first (for kNone the row names only the first candidate). A group
      // is never chosen, by its name or its members, nor offered.
      {"Anna, Boris", Outcome::kNone, 0, {1}},
      {"8 912 345-67-80", Outcome::kNone, 0, {0}},
      {"+7 926 000-11-23", Outcome::kNone, 0, {5}},
      {"Borya", Outcome::kNone, 0, {1}},
      {"Ann", Outcome::kNone, 0, {0}},
  };
  const std::vector<Conversation> list = Listed();
  for (const Case& c : cases) {
    const ConversationChoice choice = ChooseConversation(list, c.who, "RU");
    EXPECT_EQ(choice.outcome, c.outcome) << c.who;
    if (c.outcome == Outcome::kFound) {
      EXPECT_EQ(choice.index, c.index) << c.who;
    } else if (c.outcome == Outcome::kAmbiguous) {
      EXPECT_EQ(choice.candidates, c.candidates) << c.who;
    } else {
      ASSERT_FALSE(choice.candidates.empty()) << c.who;
      EXPECT_EQ(choice.candidates.front(), c.candidates.front()) << c.who;
      EXPECT_LE(choice.candidates.size(), 3u) << c.who;
      for (std::size_t index : choice.candidates) EXPECT_FALSE(list[index].group) << c.who;
    }
  }
}

TEST(PhoneNumbers, NothingListed) {
  const ConversationChoice choice = ChooseConversation({}, "Anna", "RU");
  EXPECT_EQ(choice.outcome, ConversationChoice::Outcome::kNone);
  EXPECT_TRUE(choice.candidates.empty());
}

}  // namespace
}  // namespace pairloom
