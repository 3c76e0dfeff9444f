// SPDX-License-Identifier: GPL-3.0-or-later
// Sent messages grouped by text and sorted by time, so that a copy looks only at the messages
// of its own text near its sender's time.
#include "transcript/Pairing.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace pairloom {

PairingResult PairCopies(const std::vector<SentMessage>& sent,
                         const std::vector<ReceivedCopy>& copies, std::int64_t window) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> sentByText;
  std::int64_t longestSpan = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sentByText[*sent[i].text].push_back(i);
    longestSpan = std::max(longestSpan, sent[i].span);
  }
  for (auto& [text, indices] : sentByText) {
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::size_t a, std::size_t b) { return sent[a].time < sent[b].time; });
  }

  std::vector<std::size_t> order(copies.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return copies[a].time < copies[b].time; });

  std::vector<bool> paired(sent.size(), false);
  std::vector<bool> copyPaired(copies.size(), false);
  PairingResult result;
  for (std::size_t c : order) {
    const ReceivedCopy& copy = copies[c];
    auto group = sentByText.find(*copy.text);
    if (group == sentByText.end()) continue;
    const std::vector<std::size_t>& candidates = group->second;
    // No message that starts before this can reach the copy's time, whatever its span.
    const std::int64_t earliestStart = copy.senderTime - window - longestSpan;
    auto it = std::lower_bound(
        candidates.begin(), candidates.end(), earliestStart,
        [&](std::size_t index, std::int64_t time) { return sent[index].time < time; });
    for (; it != candidates.end() && sent[*it].time <= copy.senderTime + window; ++it) {
      const SentMessage& message = sent[*it];
      if (paired[*it] || message.time + message.span + window < copy.senderTime) continue;
      paired[*it] = true;
      copyPaired[c] = true;
      ++result.duplicatesDropped;
      break;
    }
  }
  for (std::size_t c = 0; c < copies.size(); ++c) {
    if (!copyPaired[c]) result.unpaired.push_back(c);
  }
  return result;
}

}  // namespace pairloom
