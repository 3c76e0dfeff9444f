// SPDX-License-Identifier: GPL-3.0-or-later
// The order in which a run meets its messages: the two sorted name lists merged by time stamp,
// the follower's first on equal minutes, with every name that holds no valid date and time met
// on the pass on which it becomes the head of its list. It depends on the names alone, so it is
// worked out once per run and shared: the builder walks it by sequence number and the readers
// read ahead along it.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/FolderScan.h"
#include "base/DateTime.h"
#include "transcript/RunMessages.h"

namespace pairloom {

// 16 bytes: a million-message run's plan is 16 MB.
struct MergeStep {
  enum class Kind : unsigned char { kMessage, kBadName };
  Kind kind = Kind::kMessage;
  Side side = Side::kLead;
  std::uint32_t index = 0;  // in the list of that side
  TDateTime time = 0;       // for a message
};

// A bad name is the lead's when both heads are bad, and is met whichever head the pass would
// otherwise take. Throws std::length_error for a list beyond what an index holds.
std::vector<MergeStep> PlanMerge(const MessageNameList& lead, const MessageNameList& follower);

}  // namespace pairloom
