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
      plan_(lead, follower),
      slots_(std::max<std::size_t>(options.maxFiles, 1)) {
  const std::size_t messages = lead.size() + follower.size();
  const int wanted = options.readers == ReadAheadOptions::kChosenByMachine ? ReadersForThisMachine()
                                                                           : options.readers;
  const std::size_t count = std::min<std::size_t>(std::max(wanted, 0), messages);
  // Readers are woken a batch at a time, not once for every text taken.
  wakeBatch_ = std::clamp<std::size_t>(slots_.size() / 4, 1, std::max<std::size_t>(count, 1));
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

bool ReadAhead::ClaimLocked(std::size_t& sequence) {
  if (stop_ || broken_ || planEnded_ || planned_ >= taken_ + slots_.size()) return false;
  // The message the builder waits for is always read, whatever is held.
  if (planned_ != taken_) {
    if (heldBytes_ >= maxBytes_) return false;
    if (failedAt_ != kNone && wanted_ <= failedAt_) return false;
  }
  for (;;) {
    const MergeStep step = plan_.Next();
    if (step.kind == MergeStep::Kind::kEnd) {
      planEnded_ = true;
      return false;
    }
    if (step.kind == MergeStep::Kind::kBadName) {
      // The builder may stop the run there: nothing beyond it is read until it has gone on.
      if (badNamesPassed_ <= badNamesDropped_) return false;
      plan_.Drop();
      ++badNamesDropped_;
      continue;
    }
    sequence = planned_++;
    Slot& slot = SlotOf(sequence);
    slot.state = Slot::State::kReading;
    slot.side = step.side;
    slot.index = step.index;
    plan_.Drop();
    return true;
  }
}

bool ReadAhead::AdmitLarge(std::size_t sequence, long long size) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto bytes = static_cast<std::size_t>(size);
  ++admitWaiters_;
  admit_.wait(lock, [&] { return stop_ || sequence == taken_ || heldBytes_ + bytes <= maxBytes_; });
  --admitWaiters_;
  if (stop_) return false;
  heldBytes_ += bytes;
  return true;
}

void ReadAhead::ReadLocked(std::size_t sequence, std::unique_lock<std::mutex>& lock) {
  const Side side = SlotOf(sequence).side;
  const std::size_t index = SlotOf(sequence).index;
  lock.unlock();

  std::string text;
  std::exception_ptr failure;
  bool admitted = false;
  bool given = true;
  try {
    const std::string path =
        directories_[static_cast<int>(side)] + std::string(plan_.Names(side)[index]);
    auto read = ReadMessageText(path, [&](long long size) {
      if (size <= kSmallFile) return true;
      admitted = AdmitLarge(sequence, size);
      return admitted;
    });
    if (read)
      text = std::move(*read);
    else
      given = false;
  } catch (...) {
    failure = std::current_exception();
  }

  lock.lock();
  if (!given) return;  // stopping: the slot is never looked at again
  Slot& slot = SlotOf(sequence);
  if (!admitted) heldBytes_ += text.size();
  slot.bytes = text.size();
  slot.text = std::move(text);
  slot.failure = std::move(failure);
  slot.state = Slot::State::kReady;
  if (slot.failure && (failedAt_ == kNone || sequence < failedAt_)) failedAt_ = sequence;
  if (builderWaiting_ && sequence == taken_) ready_.notify_one();
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t sequence;
    if (ClaimLocked(sequence)) {
      ReadLocked(sequence, lock);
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
    if (slot.state == Slot::State::kReady && slot.failure) {
      failedAt_ = s;
      return;
    }
  }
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
  std::unique_lock<std::mutex> lock(mutex_);
  if (broken_) {
    lock.unlock();
    return ReadHere(step, directory);
  }
  const std::size_t sequence = taken_;
  wanted_ = sequence;
  bool wake = false;
  // Gone on past a failed read: the readers may go on too, up to the next failure if any.
  if (failedAt_ != kNone && failedAt_ < sequence) {
    FindFailureLocked(sequence);
    wake = true;
  }
  if (planned_ <= sequence) {
    // Nobody has it: read it here, and have the readers take up the work again.
    std::size_t claimed = kNone;
    if (!ClaimLocked(claimed) || claimed != sequence) broken_ = true;
    wake = true;
    if (!broken_) ReadLocked(sequence, lock);
  }
  Slot& slot = SlotOf(sequence);
  if (!broken_ && (slot.side != step.side || slot.index != step.index)) broken_ = true;
  if (broken_) {
    lock.unlock();
    work_.notify_all();
    return ReadHere(step, directory);
  }
  if (slot.state != Slot::State::kReady) {
    builderWaiting_ = true;
    ready_.wait(lock, [&] { return slot.state == Slot::State::kReady; });
    builderWaiting_ = false;
  }
  std::string text = std::move(slot.text);
  const std::exception_ptr failure = std::move(slot.failure);
  heldBytes_ -= slot.bytes;
  slot = Slot();
  ++taken_;
  const std::size_t room = taken_ + slots_.size() - planned_;
  wake = wake || room % wakeBatch_ == 0;
  const bool readersIdle = idleReaders_ > 0;
  const bool readersAdmitting = admitWaiters_ > 0;
  lock.unlock();

  if (wake && readersIdle) work_.notify_all();
  if (readersAdmitting) admit_.notify_all();
  if (directory != directories_[static_cast<int>(step.side)]) return ReadHere(step, directory);
  if (failure) std::rethrow_exception(failure);
  return text;
}

}  // namespace pairloom
