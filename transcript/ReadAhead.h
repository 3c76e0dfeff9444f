// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a run's message files ahead of the builder. Reader threads go along the run's merge
// plan, read many files at once with ReadMessageText and hand the texts (or the failures) back
// by sequence number in the plan, on the builder's thread. Everything they share is guarded by
// one mutex. It is bounded in files and in bytes; a failed read holds the readers back until the
// builder has gone past it, and so does a name that holds no date, so that a run that stops
// there reads nothing further. On Linux each reader owns a descriptor table of its own, so that
// its opens and closes do not contend for the process's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/FolderScan.h"
#include "transcript/MergeOrder.h"
#include "transcript/ReadAheadOptions.h"

namespace pairloom {

// The most reader threads worth starting for the processors this process may run on.
int ReadersForThisMachine();

class ReadAhead {
 public:
  // The lists and the plan (PlanMerge of the lists) are borrowed and must not change while it
  // lives; the directories are those the lists were scanned from. Starts the readers (never more
  // than there are messages); when a thread cannot be started, those started do the work, and
  // with none, Take reads every file itself.
  ReadAhead(const std::string& leadDirectory, const std::string& followerDirectory,
            const MessageNameList& lead, const MessageNameList& follower,
            const std::vector<MergeStep>& plan, const ReadAheadOptions& options);
  // Stops the readers and waits for them; a read under way is finished first.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Take and PassBadName are called on one thread, the builder's.
  // The text of the message at `sequence` in the plan, the first step the builder has not gone
  // past; its read's failure is thrown here, as ReadMessageText throws it. `directory` is the
  // builder's for the step: when it is not the one the files were read from, the file is read
  // here anew. Throws std::logic_error for any other step.
  std::string Take(std::size_t sequence, const std::string& directory);
  // The builder has gone on past the name without a date at `sequence`.
  void PassBadName(std::size_t sequence);

  std::size_t Readers() const { return threads_.size(); }
  // What was held at most so far.
  struct Held {
    std::size_t files = 0;
    std::size_t bytes = 0;
  };
  Held MostHeld() const;

 private:
  // The tests' look at what is held at a moment, which no caller needs (tests/ReadAheadTest.cpp).
  friend struct ReadAheadInspection;

  enum class State : unsigned char { kFree, kReading, kReady };
  // While kReading, its text, failure and charge are the claiming reader's (the charge changed
  // under the lock); once kReady they are the builder's. The state changes under the lock.
  struct Slot {
    State state = State::kFree;
    std::size_t charge = 0;  // bytes counted as held for it
    std::string text;
    std::exception_ptr failure;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  class DiskWatch;

  void Work();
  std::size_t ClaimLocked(std::size_t& first, std::size_t most);
  void PublishLocked(std::size_t from, std::size_t to);
  void Read(std::unique_lock<std::mutex>& lock, std::size_t first, std::size_t count,
            DiskWatch* watch);
  bool AdmitLocked(std::unique_lock<std::mutex>& lock, std::size_t sequence, long long size);
  void NoteHeldLocked();
  void ReleaseFailureLocked();
  void ApplyTakenLocked();
  void WakeReaders(std::unique_lock<std::mutex>& lock);
  bool RoomToWakeLocked() const;
  std::string ReadHere(const MergeStep& step, const std::string& directory) const;
  std::string PathOf(const MergeStep& step) const;
  Slot& SlotOf(std::size_t sequence) { return slots_[sequence % slots_.size()]; }

  const std::string directories_[2];
  const MessageNameList* const lists_[2];
  const std::vector<MergeStep>& plan_;
  const std::size_t maxBytes_;
  const std::size_t reserve_;  // set aside per read under way, before its size is known

  mutable std::mutex mutex_;
  std::condition_variable readersWake_;  // claimable work, room for a large file, or the end
  std::condition_variable builderWake_;  // the text the builder waits for is ready
  // Guarded by mutex_.
  std::vector<Slot> slots_;  // a ring, by sequence number in the plan
  std::size_t planned_ = 0;  // next sequence to claim
  std::size_t taken_ = 0;    // first sequence the builder had not gone past at its last look
  std::size_t heldBytes_ = 0;
  Held most_;
  std::size_t firstFailure_ = kNone;  // earliest failed read the builder has not gone past
  std::size_t builderWaitsFor_ = kNone;
  int readersAsleep_ = 0;
  int readersAdmitting_ = 0;
  int readsUnderWay_ = 0;
  int readsAllowed_ = 1;  // by whether reads wait for the disk
  int fewReads_ = 1;      // in flight for a warm cache
  int manyReads_ = 1;     // for a cold one: every reader
  bool waitsForDisk_ = false;
  bool stop_ = false;
  // The builder's own: the step it takes next, the end of the ready texts handed to it, and
  // the bytes of those it took since it last held the lock.
  std::size_t nextToTake_ = 0;
  std::size_t handedOverEnd_ = 0;
  std::size_t givenBack_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace pairloom
