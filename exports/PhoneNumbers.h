// SPDX-License-Identifier: GPL-3.0-or-later
// Phone numbers as conversations are matched by: their international form, whatever the
// spelling in an export or on the command line, and the choice of a conversation by who.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "exports/Export.h"

namespace pairloom {

// E.164 for a phone number ("+79123456789"), else the address as written (trimmed).
std::string ConversationKeyOf(std::string_view address, const std::string& region);
// International format for display ("+7 912 345-67-89"); anything else as it is.
std::string DisplayNumberOf(std::string_view key);
// The region most of `addresses` are numbers of, as their international spellings ("+7 912...")
// tell without a region: each number counted once, a tie going to the region first in
// alphabetical order; "" when none is international.
std::string PrevailingRegionOf(const std::vector<std::string>& addresses);
// Whether a conversation's key is a number spelt without its country code ("89123456789",
// "8 (912) 345-67-89"): one left so because no region was known to read it in.
bool IsNationalSpelling(std::string_view key);
// The locale's territory (LC_ALL, LC_MESSAGES, LANG: "ru_RU.UTF-8" -> "RU"); "" when none.
std::string RegionFromLocale();

// Choosing a conversation by WHO: a number in any usual spelling, or a contact name as the
// export writes it.
struct ConversationChoice {
  enum class Outcome { kFound, kNone, kAmbiguous } outcome = Outcome::kNone;
  std::size_t index = 0;
  std::vector<std::size_t> candidates;  // the nearest for kNone, all matches for kAmbiguous
};

// Groups are never chosen.
ConversationChoice ChooseConversation(const std::vector<Conversation>& conversations,
                                      std::string_view who, const std::string& region);

}  // namespace pairloom
