// SPDX-License-Identifier: GPL-3.0-or-later
// One participant's messages from two sources (sent, in its own export or folder; received, in
// the other's export) kept once: which received copies are the same message as a sent one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pairloom {

// Local wall ms; span 0 for an export's message, 60000 for a folder's minute (time is the
// minute's start). The text is borrowed.
struct SentMessage {
  std::int64_t time;
  std::int64_t span;
  const std::string* text;
};

// Local wall ms (own date, and the sender's clock). The text is borrowed.
struct ReceivedCopy {
  std::int64_t time;
  std::int64_t senderTime;
  const std::string* text;
};

struct PairingResult {
  std::vector<std::size_t> unpaired;  // indices of copies that pair with no sent message, ascending
  std::size_t duplicatesDropped = 0;
};

// Copies taken in time order; each pairs with the earliest not yet paired sent message of
// equal text whose [time, time+span] lies within `window` of the copy's senderTime; each sent
// message pairs at most once.
PairingResult PairCopies(const std::vector<SentMessage>& sent,
                         const std::vector<ReceivedCopy>& copies, std::int64_t window = 120000);

}  // namespace pairloom
