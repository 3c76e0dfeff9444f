// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/ReadAhead.h"

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "archive/MessageFile.h"

namespace pairloom {
namespace {

// Set aside for a read before its size is known; most messages are far smaller, and a larger
// one asks for the rest.
constexpr std::size_t kReserveMost = 16 * 1024;

// A read that takes longer than this waited for the disk: then many reads in flight pay off.
// From the page cache one takes a few microseconds, and more readers than processors only
// switch.
constexpr double kSlowReadNanos = 50'000;

int ProcessorsForThisProcess() {
#ifdef __linux__
  // taskset and cgroups narrow the processors a process may use; the count of the machine
  // would start too many readers for them.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// A descriptor table of the reader's own: the process's table has one lock, and each open and
// close takes it, so readers sharing it queue there. The copy is emptied (but for the standard
// streams, where a report would go) so that it keeps nothing alive that the process closes
// meanwhile: a save's lock or an output file. Where the kernel refuses, the reader shares the
// process's table, as any thread does. Under ThreadSanitizer, whose model of descriptors is
// process-wide, the readers keep to the shared table.
void OwnDescriptorTable() {
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  if (unshare(CLONE_FILES) != 0) return;
  if (close_range(3, ~0U, 0) == 0) return;
  const long most = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < std::min(most, 1L << 20); ++fd) close(static_cast<int>(fd));
#endif
}

}  // namespace

int ReadersForThisMachine() {
  // Readers mostly wait for the disk on a cold cache, so more of them than processors pay off
  // there; on a warm one only as many as processors read at once.
  return std::clamp(4 * ProcessorsForThisProcess(), 4, 32);
}

ReadAhead::ReadAhead(const std::string& leadDirectory, const std::string& followerDirectory,
                     const MessageNameList& lead, const MessageNameList& follower,
                     const std::vector<MergeStep>& plan, const ReadAheadOptions& options)
    : directories_{leadDirectory, followerDirectory},
      lists_{&lead, &follower},
      plan_(plan),
      maxBytes_(options.maxBytes),
      reserve_(std::clamp<std::size_t>(options.maxBytes / 64, 1, kReserveMost)),
      slots_(std::max<std::size_t>(options.maxFiles, 1)) {
  const int wanted = options.readers == ReadAheadOptions::kChosenByMachine ? ReadersForThisMachine()
                                                                           : options.readers;
  const std::size_t count = std::min<std::size_t>(std::max(wanted, 0), plan.size());
  fewReads_ = std::clamp(ProcessorsForThisProcess(), 1, std::max(static_cast<int>(count), 1));
  manyReads_ = std::max(static_cast<int>(count), 1);
  readsAllowed_ = fewReads_;
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (...) {
      // No memory or no thread to be had: those started do the work, or Take alone.
      break;
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  readersWake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::string ReadAhead::PathOf(const MergeStep& step) const {
  const int side = static_cast<int>(step.side);
  return directories_[side] + std::string((*lists_[side])[step.index]);
}

std::string ReadAhead::ReadHere(const MergeStep& step, const std::string& directory) const {
  return ReadMessageText(directory +
                         std::string((*lists_[static_cast<int>(step.side)])[step.index]));
}

void ReadAhead::NoteHeldLocked() {
  most_.files = std::max(most_.files, planned_ - taken_);
  most_.bytes = std::max(most_.bytes, heldBytes_);
}

ReadAhead::Held ReadAhead::MostHeld() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return most_;
}

ReadAhead::Held ReadAhead::HeldNow() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return {planned_ - taken_, heldBytes_};
}

bool ReadAhead::ClaimLocked(std::size_t& sequence) {
  if (stop_ || planned_ >= plan_.size() || planned_ >= taken_ + slots_.size()) return false;
  // Past a failed read or a name without a date the builder may stop the run: nothing beyond
  // is started until it has gone on.
  if (firstFailure_ != kNone || plan_[planned_].kind == MergeStep::Kind::kBadName) return false;
  // The builder's next message is always read; it then asks for what it needs.
  std::size_t charge = reserve_;
  if (heldBytes_ + reserve_ > maxBytes_) {
    if (planned_ != taken_) return false;
    charge = 0;
  }
  Slot& slot = SlotOf(planned_);
  slot.state = State::kReading;
  slot.charge = charge;
  heldBytes_ += charge;
  sequence = planned_++;
  NoteHeldLocked();
  return true;
}

bool ReadAhead::AdmitLocked(std::unique_lock<std::mutex>& lock, std::size_t sequence,
                            long long size) {
  Slot& slot = SlotOf(sequence);
  const auto bytes = static_cast<std::size_t>(size);
  if (bytes <= slot.charge) return true;
  // Beyond the bound only the file the builder is waiting for, so one at a time.
  ++readersAdmitting_;
  readersWake_.wait(lock, [&] {
    return stop_ || heldBytes_ - slot.charge + bytes <= maxBytes_ || builderWaitsFor_ == sequence;
  });
  --readersAdmitting_;
  if (stop_) return false;
  heldBytes_ = heldBytes_ - slot.charge + bytes;
  slot.charge = bytes;
  NoteHeldLocked();
  return true;
}

void ReadAhead::Read(std::unique_lock<std::mutex>& lock, std::size_t sequence, bool byBuilder) {
  Slot& slot = SlotOf(sequence);
  const MergeStep& step = plan_[sequence];
  std::string text;
  std::exception_ptr failure;
  bool given = true;
  lock.unlock();
  const auto start = std::chrono::steady_clock::now();
  try {
    auto read = ReadMessageText(PathOf(step), [&](long long size) {
      lock.lock();
      // The builder itself reads only what it is waiting for.
      const bool admitted = byBuilder || AdmitLocked(lock, sequence, size);
      if (byBuilder) {
        heldBytes_ = heldBytes_ - slot.charge + static_cast<std::size_t>(size);
        slot.charge = static_cast<std::size_t>(size);
        NoteHeldLocked();
      }
      lock.unlock();
      return admitted;
    });
    if (read)
      text = std::move(*read);
    else
      given = false;
  } catch (...) {
    failure = std::current_exception();
  }
  const double nanos =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  lock.lock();
  if (!given) return;  // stopping: the slot is never looked at again

  slot.state = State::kReady;
  if (failure) {
    heldBytes_ -= slot.charge;
    slot.charge = 0;
    slot.failure = failure;
    firstFailure_ = std::min(firstFailure_, sequence);
  } else {
    heldBytes_ = heldBytes_ - slot.charge + text.size();
    slot.charge = text.size();
    slot.text = std::move(text);
  }
  NoteHeldLocked();
  if (!byBuilder) {
    readNanos_ += (nanos - readNanos_) / 16;
    const int allowed = readNanos_ > kSlowReadNanos ? manyReads_ : fewReads_;
    if (allowed > readsAllowed_ && readersAsleep_ > 0) readersWake_.notify_all();
    readsAllowed_ = allowed;
  }
  if (builderWaitsFor_ == sequence) builderWake_.notify_one();
}

void ReadAhead::Work() {
  OwnDescriptorTable();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t sequence;
    if (readsUnderWay_ < readsAllowed_ && ClaimLocked(sequence)) {
      ++readsUnderWay_;
      Read(lock, sequence, false);
      --readsUnderWay_;
      continue;
    }
    if (stop_ || planned_ >= plan_.size()) return;
    ++readersAsleep_;
    readersWake_.wait(lock);
    --readersAsleep_;
  }
}

// Readers that ran out of room sleep until half of it is free again, not one text at a time.
bool ReadAhead::RoomToWakeLocked() const {
  return !stop_ && planned_ < plan_.size() && firstFailure_ == kNone &&
         plan_[planned_].kind == MergeStep::Kind::kMessage &&
         planned_ - taken_ <= slots_.size() / 2 && heldBytes_ <= maxBytes_ / 2;
}

// A failure holds the readers until the builder asks for what comes after it, so that a run that
// stops there starts no read beyond what was under way.
void ReadAhead::ReleaseFailureLocked() {
  if (firstFailure_ == kNone || firstFailure_ >= taken_) return;
  firstFailure_ = kNone;
  for (std::size_t s = taken_; s < planned_; ++s) {
    const Slot& later = SlotOf(s);
    if (later.state == State::kReady && later.failure) {
      firstFailure_ = s;
      break;
    }
  }
}

void ReadAhead::PassBadName(std::size_t sequence) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (sequence != taken_ || sequence >= plan_.size() ||
      plan_[sequence].kind != MergeStep::Kind::kBadName)
    throw std::logic_error("ReadAhead: a bad name passed out of the plan's order");
  ReleaseFailureLocked();
  taken_ = sequence + 1;
  planned_ = std::max(planned_, taken_);
  const bool wake = readersAsleep_ > 0;
  lock.unlock();
  if (wake) readersWake_.notify_all();
}

std::string ReadAhead::Take(std::size_t sequence, const std::string& directory) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (sequence != taken_ || sequence >= plan_.size() ||
      plan_[sequence].kind != MergeStep::Kind::kMessage)
    throw std::logic_error("ReadAhead: a text taken out of the plan's order");
  ReleaseFailureLocked();
  Slot& slot = SlotOf(sequence);
  if (planned_ == sequence) {
    // Nobody has it: read it here, and let the readers go on beyond it meanwhile.
    slot.state = State::kReading;
    slot.charge = 0;
    ++planned_;
    if (readersAsleep_ > 0 && RoomToWakeLocked()) readersWake_.notify_all();
    Read(lock, sequence, true);
  }
  if (slot.state != State::kReady) {
    builderWaitsFor_ = sequence;
    if (readersAdmitting_ > 0) readersWake_.notify_all();
    builderWake_.wait(lock, [&] { return slot.state == State::kReady; });
    builderWaitsFor_ = kNone;
  }
  std::string text = std::exchange(slot.text, std::string());
  const std::exception_ptr failure = std::exchange(slot.failure, nullptr);
  heldBytes_ -= slot.charge;
  slot.charge = 0;
  slot.state = State::kFree;
  taken_ = sequence + 1;
  const bool wake = (readersAsleep_ > 0 && RoomToWakeLocked()) || readersAdmitting_ > 0;
  lock.unlock();
  if (wake) readersWake_.notify_all();

  const MergeStep& step = plan_[sequence];
  if (directory != directories_[static_cast<int>(step.side)]) return ReadHere(step, directory);
  if (failure) std::rethrow_exception(failure);
  return text;
}

}  // namespace pairloom
