// SPDX-License-Identifier: GPL-3.0-or-later
// The order in which a run meets its messages: the two sorted name lists merged by time stamp,
// the follower's first on equal minutes, with every name that holds no valid date and time met
// on the pass on which it becomes the head of its list. It depends on the names alone, so the
// builder and the read-ahead each walk their own copy of it and meet the same steps.
#pragma once

#include <cstddef>

#include "archive/FolderScan.h"
#include "base/DateTime.h"
#include "transcript/RunMessages.h"

namespace pairloom {

struct MergeStep {
  enum class Kind { kEnd, kMessage, kBadName };
  Kind kind = Kind::kEnd;
  Side side = Side::kLead;
  std::size_t index = 0;  // in the list of that side
  TDateTime time = 0;     // for a message
};

// Borrows the two lists, which must not change while it lives.
class MergeOrder {
 public:
  MergeOrder(const MessageNameList& lead, const MessageNameList& follower);
  // The step at hand; the same again until Drop. A bad name is the lead's when both heads are
  // bad, and is met whichever head the pass would otherwise take.
  MergeStep Next();
  // Removes the head of the side of the step at hand.
  void Drop();
  const MessageNameList& Names(Side side) const { return *lists_[static_cast<int>(side)]; }

 private:
  struct Head {
    std::size_t next = 0;
    bool decoded = false;
    bool valid = false;
    TDateTime time = 0;
  };
  const MessageNameList* lists_[2];
  Head heads_[2];
  Side current_ = Side::kLead;
};

}  // namespace pairloom
