// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/ReadAhead.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "archive/MessageFile.h"

namespace pairloom {
namespace {

// Files up to this size are read without asking: at most this much per reader beyond the
// byte bound, against a lock taken for every file.
constexpr long long kSmallFile = 64 * 1024;

// Messages a reader claims at a time: one lock for several files.
constexpr std::size_t kClaimBatch = 8;

int ProcessorsForThisProcess() {
#ifdef __linux__
  // taskset and cgroups narrow the processors a process may use; the count of the machine
  // would start too many readers for them.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int ReadersForThisMachine() {
  // Readers mostly wait for the disk, so more of them than processors pay off on a cold cache;
  // on a warm one, each more costs a little switching.
  return std::clamp(4 * ProcessorsForThisProcess(), 4, 32);
}

ReadAhead::ReadAhead(const std::string& leadDirectory, const std::string& followerDirectory,
                     const MessageNameList& lead, const MessageNameList& follower,
                     const ReadAheadOptions& options)
    : directories_{leadDirectory, followerDirectory},
      maxBytes_(options.maxBytes),
      slots_(std::max<std::size_t>(options.maxFiles, 1)),
      plan_(lead, follower) {
  const std::size_t messages = lead.size() + follower.size();
  const int wanted = options.readers == ReadAheadOptions::kChosenByMachine ? ReadersForThisMachine()
                                                                           : options.readers;
  const std::size_t count = std::min<std::size_t>(std::max(wanted, 0), messages);
  readers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      readers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the readers there are do; with none, Take reads every file itself
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  admit_.notify_all();
  for (auto& reader : readers_) reader.join();
}

std::size_t ReadAhead::ClaimLocked(std::size_t& first, std::size_t most) {
  first = planned_;
  std::size_t count = 0;
  while (count < most && !stop_ && !planEnded_ && !broken_) {
    const std::size_t taken = taken_.load(std::memory_order_acquire);
    if (planned_ >= taken + slots_.size()) break;
    // The message the builder needs next is always read, whatever is held.
    if (planned_ != taken) {
      if (heldBytes_.load(std::memory_order_relaxed) >= maxBytes_) break;
      if (failedAt_ != kNone && wanted_ <= failedAt_) break;
    }
    const MergeStep step = plan_.Next();
    if (step.kind == MergeStep::Kind::kEnd) {
      planEnded_ = true;
      break;
    }
    if (step.kind == MergeStep::Kind::kBadName) {
      // The builder may stop the run there: nothing beyond it is read until it has gone on.
      if (badNamesPassed_ <= badNamesDropped_) break;
      plan_.Drop();
      ++badNamesDropped_;
      continue;
    }
    Slot& slot = SlotOf(planned_++);
    slot.side = step.side;
    slot.index = step.index;
    slot.state.store(State::kReading, std::memory_order_relaxed);
    plan_.Drop();
    ++count;
  }
  plannedSoFar_.store(planned_, std::memory_order_relaxed);
  return count;
}

bool ReadAhead::AdmitLarge(std::size_t sequence, long long size) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto bytes = static_cast<std::size_t>(size);
  ++admitWaiters_;
  admit_.wait(lock, [&] {
    return stop_ || sequence == taken_.load() || heldBytes_.load() + bytes <= maxBytes_;
  });
  --admitWaiters_;
  if (stop_) return false;
  heldBytes_ += bytes;
  return true;
}

// Runs without the lock; the slot is this thread's until it is marked ready.
void ReadAhead::Read(std::size_t sequence) {
  Slot& slot = SlotOf(sequence);
  bool admitted = false;
  bool given = true;
  try {
    const std::string path =
        directories_[static_cast<int>(slot.side)] + std::string(plan_.Names(slot.side)[slot.index]);
    auto read = ReadMessageText(path, [&](long long size) {
      if (size <= kSmallFile) return true;
      admitted = AdmitLarge(sequence, size);
      return admitted;
    });
    if (read)
      slot.text = std::move(*read);
    else
      given = false;
  } catch (...) {
    slot.failure = std::current_exception();
  }
  if (!given) return;  // stopping: the slot is never looked at again
  slot.bytes = slot.text.size();
  if (!admitted) heldBytes_ += slot.bytes;
  if (slot.failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failedAt_ == kNone || sequence < failedAt_) failedAt_ = sequence;
    failureHolds_ = true;
  }
  slot.state.store(State::kReady);
  // Paired with the builder's store of waitingFor_ before it looks at the state: one of the
  // two sees the other.
  if (waitingFor_.load() == sequence) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    ready_.notify_one();
  }
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t first;
    if (const std::size_t count = ClaimLocked(first, kClaimBatch); count > 0) {
      lock.unlock();
      for (std::size_t s = first; s < first + count; ++s) Read(s);
      lock.lock();
      continue;
    }
    if (stop_ || broken_ || planEnded_) return;
    ++idleReaders_;
    work_.wait(lock);
    --idleReaders_;
  }
}

void ReadAhead::FindFailureLocked(std::size_t from) {
  failedAt_ = kNone;
  for (std::size_t s = from; s < planned_; ++s) {
    const Slot& slot = SlotOf(s);
    if (slot.state.load() == State::kReady && slot.failure) {
      failedAt_ = s;
      break;
    }
  }
  failureHolds_ = failedAt_ != kNone;
}

void ReadAhead::PassBadName() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++badNamesPassed_;
  }
  work_.notify_all();
}

std::string ReadAhead::ReadHere(const MergeStep& step, const std::string& directory) const {
  return ReadMessageText(directory + std::string(plan_.Names(step.side)[step.index]));
}

std::string ReadAhead::Take(const MergeStep& step, const std::string& directory) {
  if (broken_) return ReadHere(step, directory);
  const std::size_t sequence = taken_.load(std::memory_order_relaxed);
  Slot& slot = SlotOf(sequence);
  bool wake = false;
  if (failureHolds_.load() || slot.state.load() != State::kReady) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = sequence;
    // Gone on past a failed read: the readers may go on too, up to the next failure if any.
    if (failedAt_ != kNone && failedAt_ < sequence) {
      FindFailureLocked(sequence);
      wake = true;
    }
    if (planned_ <= sequence) {
      // Nobody has it: read it here, and have the readers take up the work again.
      std::size_t first = kNone;
      if (ClaimLocked(first, 1) != 1 || first != sequence) broken_ = true;
      wake = true;
      if (!broken_) {
        lock.unlock();
        Read(sequence);
        lock.lock();
      }
    }
    if (!broken_ && slot.state.load() != State::kReady) {
      waitingFor_.store(sequence);
      ready_.wait(lock, [&] { return slot.state.load() == State::kReady; });
      waitingFor_.store(kNone);
    }
  }
  if (!broken_ && (slot.side != step.side || slot.index != step.index)) broken_ = true;
  if (broken_) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    work_.notify_all();
    return ReadHere(step, directory);
  }

  std::string text = std::move(slot.text);
  const std::exception_ptr failure = std::move(slot.failure);
  slot.text = std::string();
  slot.failure = nullptr;
  const std::size_t held = heldBytes_.fetch_sub(slot.bytes) - slot.bytes;
  slot.state.store(State::kFree, std::memory_order_relaxed);
  taken_.store(sequence + 1, std::memory_order_release);

  // Readers that ran out of room sleep until half the ring is free again, not one text at a
  // time.
  if (idleReaders_.load() > 0 && held < maxBytes_ / 2 && !failureHolds_.load() &&
      sequence + 1 + slots_.size() - plannedSoFar_.load(std::memory_order_relaxed) >=
          std::max<std::size_t>(slots_.size() / 2, 1))
    wake = true;
  if (wake) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    work_.notify_all();
  }
  if (admitWaiters_.load() > 0) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    admit_.notify_all();
  }
  if (directory != directories_[static_cast<int>(step.side)]) return ReadHere(step, directory);
  if (failure) std::rethrow_exception(failure);
  return text;
}

}  // namespace pairloom
