// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a run's message files ahead of the builder. A few reader threads walk the run's merge
// order on their own, read many files at once with ReadMessageText and hand the texts (or the
// failures) back one by one in that order, on the builder's thread. It is bounded in files and
// in bytes; a failed read holds the readers back until the builder has gone past it, and so
// does a name that holds no date, so that a run that stops there reads nothing further.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/FolderScan.h"
#include "transcript/MergeOrder.h"
#include "transcript/ReadAheadOptions.h"

namespace pairloom {

// The number of reader threads for the processors this process may run on.
int ReadersForThisMachine();

class ReadAhead {
 public:
  // The lists are borrowed and must not change while it lives; the directories are those the
  // lists were scanned from. Starts the readers (never more than there are messages).
  ReadAhead(const std::string& leadDirectory, const std::string& followerDirectory,
            const MessageNameList& lead, const MessageNameList& follower,
            const ReadAheadOptions& options);
  // Stops the readers and waits for them; a read under way is finished first.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The text of `step`, a message that must be the next one of the merge order; its read's
  // failure is thrown here, as ReadMessageText throws it. `directory` is the builder's for the
  // step: when it is not the one the files were read from, the file is read here anew.
  std::string Take(const MergeStep& step, const std::string& directory);
  // The builder has gone on past a name that holds no date.
  void PassBadName();

  std::size_t Readers() const { return readers_.size(); }
  // False once a Take came out of the plan's order and every file since was read by Take.
  bool FollowsThePlan() const { return !broken_; }

 private:
  enum class State : unsigned char { kFree, kReading, kReady };
  // Written by the reader that claimed it while kReading, by the builder once kReady.
  struct Slot {
    std::atomic<State> state{State::kFree};
    Side side = Side::kLead;
    std::size_t index = 0;
    std::size_t bytes = 0;
    std::string text;
    std::exception_ptr failure;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void Work();
  std::size_t ClaimLocked(std::size_t& first, std::size_t most);
  void Read(std::size_t sequence);
  bool AdmitLarge(std::size_t sequence, long long size);
  void FindFailureLocked(std::size_t from);
  std::string ReadHere(const MergeStep& step, const std::string& directory) const;
  Slot& SlotOf(std::size_t sequence) { return slots_[sequence % slots_.size()]; }

  const std::string directories_[2];
  const std::size_t maxBytes_;
  std::mutex mutex_;
  std::condition_variable work_;   // readers: something to claim, or the end
  std::condition_variable admit_;  // readers with a large file: room, or the end
  std::condition_variable ready_;  // the builder: its text has arrived
  std::vector<Slot> slots_;        // a ring, by sequence number in the merge order
  // Guarded by mutex_.
  MergeOrder plan_;
  std::size_t planned_ = 0;  // sequence of the next message to claim
  std::size_t wanted_ = 0;   // sequence the builder asked for last, while a failure holds
  std::size_t badNamesDropped_ = 0;
  std::size_t badNamesPassed_ = 0;
  std::size_t failedAt_ = kNone;  // earliest failed read the builder has not gone past
  bool planEnded_ = false;
  bool stop_ = false;
  // Read without the lock on the builder's way, written under it.
  std::atomic<std::size_t> taken_{0};         // sequence of the next message the builder takes
  std::atomic<std::size_t> plannedSoFar_{0};  // planned_, for the builder's look
  std::atomic<std::size_t> heldBytes_{0};
  std::atomic<std::size_t> waitingFor_{kNone};  // the builder's sequence while it waits
  std::atomic<bool> failureHolds_{false};
  std::atomic<int> idleReaders_{0};
  std::atomic<int> admitWaiters_{0};
  // The builder asked for a message out of the plan's order: from then on it reads alone.
  std::atomic<bool> broken_{false};
  std::vector<std::thread> readers_;
};

}  // namespace pairloom
