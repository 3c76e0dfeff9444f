// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers through libphonenumber, whose headers stay in this file; the rest is plain strings.
#include "exports/PhoneNumbers.h"

#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <numeric>
#include <set>

namespace pairloom {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// Reduces phone numbers to one comparable key, infers the region that a number without a country
// code belongs to, and finds the conversation a user asked for. ChooseConversation passes the
// request through ConversationKeyOf and compares the result with the keys already stored in the
// conversations, so both sides must be formed by the same rules. PrevailingRegionOf and
// RegionFromLocale each offer a region for that parsing, and either may come back empty, in which
// case only numbers with their own country code are recognised.
std::string_view Trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool HasDigit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The library's time grows faster than the length of what it parses; no number in any plan
// comes near this once its usual separators are gone, so anything longer is no number.
constexpr std::size_t kLongestNumber = 64;

bool MayBeANumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::size_t length = 0;
  for (const char c : text) {
    const bool separator =
        c == ' ' || c == '.' || c == '-' || c == '(' || c == ')' || c == '[' || c == ']';
    if (!separator && ++length > kLongestNumber) return false;
  }
  return true;
}

// "+7 912 345-67-89" becomes "79123456789", so that punctuation does not count as a difference
// between numbers.
std::string Digits(std::string_view text) {
  std::string digits;
  for (unsigned char c : text) {
    if (std::isdigit(c)) digits += static_cast<char>(c);
  }
  return digits;
}

// Works byte by byte and keeps the length; the cast keeps tolower defined for bytes above 0x7F,
// which may be negative as char.
std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Past this many cells the nearest candidates are not worth the time: a string that long is
// no typed name or number, and its distance is taken as the longer length.
constexpr std::size_t kMostEditCells = std::size_t{1} << 16;

std::size_t EditDistance(std::string_view a, std::string_view b) {
  if ((a.size() + 1) * (b.size() + 1) > kMostEditCells) return std::max(a.size(), b.size());
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string ConversationKeyOf(std::string_view address, const std::string& region) {
  const std::string_view trimmed = Trimmed(address);
  // Letters name a sender ("MTS", "Bank-24"); only something that is mostly a number is parsed,
  // as libphonenumber would otherwise read "Call 900" as a number too.
  if (!HasDigit(trimmed) ||
      std::any_of(trimmed.begin(), trimmed.end(),
                  [](unsigned char c) { return std::isalpha(c) || c >= 0x80; }) ||
      !MayBeANumber(trimmed)) {
    return std::string(trimmed);
  }
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  const std::string regionCode = region.empty() ? std::string("ZZ") : region;
  if (util.Parse(std::string(trimmed), regionCode, &number) != PhoneNumberUtil::NO_PARSING_ERROR ||
      !util.IsPossibleNumber(number)) {
    return std::string(trimmed);  // a short code ("900") or a local number without a region
  }
  std::string key;
  util.Format(number, PhoneNumberUtil::E164, &key);
  return key;
}

std::string DisplayNumberOf(std::string_view key) {
  if (key.find(',') != std::string_view::npos) {  // a group's members
    std::string shown;
    std::size_t start = 0;
    while (start <= key.size()) {
      std::size_t end = key.find(',', start);
      if (end == std::string_view::npos) end = key.size();
      if (!shown.empty()) shown += ", ";
      shown += DisplayNumberOf(key.substr(start, end - start));
      start = end + 1;
    }
    return shown;
  }
  if (key.empty() || key.front() != '+' || !MayBeANumber(key)) return std::string(key);
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  if (util.Parse(std::string(key), "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR) {
    return std::string(key);
  }
  std::string shown;
  util.Format(number, PhoneNumberUtil::INTERNATIONAL, &shown);
  return shown;
}

std::string PrevailingRegionOf(const std::vector<std::string>& addresses) {
  std::set<std::string> numbers;
  for (const std::string& address : addresses) {
    const std::string_view trimmed = Trimmed(address);
    if (trimmed.empty() || trimmed.front() != '+') continue;
    std::string key = ConversationKeyOf(trimmed, std::string());
    if (!key.empty() && key.front() == '+' && MayBeANumber(key)) numbers.insert(std::move(key));
  }
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  std::map<std::string, std::size_t> regions;  // ordered: the first of a tie is the first met
  for (const std::string& key : numbers) {
    PhoneNumber number;
    if (util.Parse(key, "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR) continue;
    std::string region;
    util.GetRegionCodeForNumber(number, &region);
    if (region.size() == 2 && region != "ZZ") ++regions[region];
  }
  std::string prevailing;
  std::size_t most = 0;
  for (const auto& [region, count] : regions) {
    if (count > most) {
      prevailing = region;
      most = count;
    }
  }
  return prevailing;
}

bool IsNationalSpelling(std::string_view key) {
  const std::string_view trimmed = Trimmed(key);
  if (trimmed.empty() || trimmed.front() == '+') return false;
  const bool spelling = std::all_of(trimmed.begin(), trimmed.end(), [](unsigned char c) {
    return std::isdigit(c) || c == ' ' || c == '-' || c == '(' || c == ')' || c == '.';
  });
  // Short codes ("900") are no spelling of a longer number.
  return spelling && Digits(trimmed).size() >= 6;
}

std::string RegionFromLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to nothing counts as unset, and the next one is asked.
    if (value == nullptr || *value == '\0') continue;
    // language[_TERRITORY][.codeset][@modifier]; the first variable that is set decides.
    std::string_view locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t underscore = locale.find('_');
    // A locale such as "C" ends the search here: with LC_ALL=C, a LANG of ru_RU.UTF-8 is not
    // consulted.
    if (underscore == std::string_view::npos) return "";
    const std::string_view territory = locale.substr(underscore + 1);
    if (territory.size() != 2 || !std::isalpha(static_cast<unsigned char>(territory[0])) ||
        !std::isalpha(static_cast<unsigned char>(territory[1]))) {
      return "";
    }
    std::string region(territory);
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return region;
  }
  return "";
}

ConversationChoice ChooseConversation(const std::vector<Conversation>& conversations,
                                      std::string_view who, const std::string& region) {
  ConversationChoice choice;
  const std::string_view wanted = Trimmed(who);
  const std::string key = ConversationKeyOf(wanted, region);
  const auto pick = [&](auto matches) {
    for (std::size_t i = 0; i < conversations.size(); ++i) {
      if (!conversations[i].group && matches(conversations[i])) choice.candidates.push_back(i);
    }
    if (choice.candidates.size() == 1) {
      choice.outcome = ConversationChoice::Outcome::kFound;
      choice.index = choice.candidates.front();
      choice.candidates.clear();
      return true;
    }
    if (choice.candidates.size() > 1) {
      choice.outcome = ConversationChoice::Outcome::kAmbiguous;
      return true;
    }
    return false;
  };
  // No WHO: the one conversation there is, if only one.
  if (wanted.empty() && pick([](const Conversation&) { return true; })) return choice;
  if (!wanted.empty()) {
    if (pick([&](const Conversation& c) { return c.key == key; })) return choice;
    if (pick([&](const Conversation& c) { return c.contactName == wanted; })) return choice;
    const std::string folded = Folded(wanted);
    if (pick([&](const Conversation& c) {
          return !c.contactName.empty() && Folded(c.contactName) == folded;
        })) {
      return choice;
    }
  }

  // Nothing fits: the few nearest, by the digits for a number and by the name otherwise.
  choice.outcome = ConversationChoice::Outcome::kNone;
  const std::string wantedDigits = Digits(key);
  const bool byNumber = wantedDigits.size() >= 3;
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, index
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    const Conversation& c = conversations[i];
    if (c.group) continue;
    std::size_t distance = EditDistance(Folded(wanted), Folded(c.key));
    if (!c.contactName.empty()) {
      distance = std::min(distance, EditDistance(Folded(wanted), Folded(c.contactName)));
    }
    if (byNumber && HasDigit(c.key)) {
      distance = std::min(distance, EditDistance(wantedDigits, Digits(c.key)));
    }
    ranked.emplace_back(distance, i);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  constexpr std::size_t kNearest = 3;
  for (std::size_t i = 0; i < ranked.size() && i < kNearest; ++i) {
    choice.candidates.push_back(ranked[i].second);
  }
  return choice;
}

}  // namespace pairloom
