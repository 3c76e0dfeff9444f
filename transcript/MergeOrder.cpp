// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/MergeOrder.h"

#include "archive/MessageFile.h"

namespace pairloom {

MergeOrder::MergeOrder(const MessageNameList& lead, const MessageNameList& follower)
    : lists_{&lead, &follower} {}

MergeStep MergeOrder::Next() {
  bool present[2];
  for (int side = 0; side < 2; ++side) {
    Head& head = heads_[side];
    present[side] = head.next < lists_[side]->size();
    if (!present[side]) continue;
    // Decoded once, when the name becomes the head: the pass on which a bad one must be met.
    if (!head.decoded) {
      head.valid = TryFileNameToDateTime((*lists_[side])[head.next], head.time);
      head.decoded = true;
    }
    if (!head.valid) {
      current_ = static_cast<Side>(side);
      return {MergeStep::Kind::kBadName, current_, head.next, 0};
    }
  }
  if (!present[0] && !present[1]) return {};
  const bool takeLead = present[0] && (!present[1] || heads_[0].time < heads_[1].time);
  current_ = takeLead ? Side::kLead : Side::kFollower;
  const Head& head = heads_[static_cast<int>(current_)];
  return {MergeStep::Kind::kMessage, current_, head.next, head.time};
}

void MergeOrder::Drop() {
  Head& head = heads_[static_cast<int>(current_)];
  ++head.next;
  head.decoded = false;
}

}  // namespace pairloom
