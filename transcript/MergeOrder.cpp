// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/MergeOrder.h"

#include <limits>
#include <stdexcept>

#include "archive/MessageFile.h"

namespace pairloom {

std::vector<MergeStep> PlanMerge(const MessageNameList& lead, const MessageNameList& follower) {
  // Indexed by the value of Side, as are the heads: 0 the lead, 1 the follower.
  const MessageNameList* lists[2] = {&lead, &follower};
  for (const MessageNameList* list : lists)
    if (list->size() > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("too many message files for one run");

  struct Head {
    std::uint32_t next = 0;
    bool decoded = false;
    bool valid = false;
    TDateTime time = 0;
  } heads[2];
  std::vector<MergeStep> plan;
  plan.reserve(lead.size() + follower.size());
  // Each pass adds one step and moves one head on by one, so the plan ends with as many steps as
  // both lists have names.
  for (;;) {
    bool present[2];
    bool badMet = false;
    for (int side = 0; side < 2 && !badMet; ++side) {
      Head& head = heads[side];
      present[side] = head.next < lists[side]->size();
      if (!present[side]) continue;
      // Decoded once, when the name becomes the head: the pass on which a bad one must be met.
      if (!head.decoded) {
        head.valid = TryFileNameToDateTime((*lists[side])[head.next], head.time);
        head.decoded = true;
      }
      if (!head.valid) {
        plan.push_back({MergeStep::Kind::kBadName, static_cast<Side>(side), head.next, 0});
        ++head.next;
        head.decoded = false;
        badMet = true;
      }
    }
    // A bad lead name ends the loop above before present[1] is set, so the pass must start over
    // before either is read.
    if (badMet) continue;
    if (!present[0] && !present[1]) return plan;
    // The strict comparison gives ties to the follower: lead 10:00, 10:02 and follower 10:00,
    // 10:01 come out as follower, lead, follower, lead.
    const int side = present[0] && (!present[1] || heads[0].time < heads[1].time) ? 0 : 1;
    Head& head = heads[side];
    plan.push_back({MergeStep::Kind::kMessage, static_cast<Side>(side), head.next, head.time});
    ++head.next;
    head.decoded = false;
  }
}

}  // namespace pairloom
