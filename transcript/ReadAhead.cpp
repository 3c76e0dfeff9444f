// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/ReadAhead.h"

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "archive/MessageFile.h"
#include "base/OsServices.h"

namespace pairloom {
namespace {

// Set aside for a read before its size is known; most messages are far smaller, and a larger
// one asks for the rest.
constexpr std::size_t kReserveMost = 16 * 1024;

// Texts handed to the builder at one look: it takes them without the lock.
constexpr std::size_t kHandOverMost = 64;

// Files a reader claims at one look, when reads come from the page cache.
constexpr std::size_t kClaimMost = 8;

// Reads a reader makes between two looks at whether they went to the disk.
constexpr int kReadsPerLook = 32;

// A descriptor table of the reader's own: the process's table has one lock, and each open and
// close takes it, so readers sharing it queue there. The copy is emptied (but for the standard
// streams, where a report would go) so that it keeps nothing alive that the process closes
// meanwhile: a save's lock or an output file. Where the kernel refuses, the reader shares the
// process's table, as any thread does. Under ThreadSanitizer, whose model of descriptors is
// process-wide, the readers keep to the shared table.
#if defined(__SANITIZE_THREAD__)
#define PAIRLOOM_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAIRLOOM_UNDER_TSAN 1
#endif
#endif

void OwnDescriptorTable() {
#if defined(__linux__) && !defined(PAIRLOOM_UNDER_TSAN)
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

// Whether this thread's reads since the last look had to wait for the disk: a read from the page
// cache takes a few microseconds and more readers than processors only switch, while reads that
// wait for the disk want many in flight. Nothing is known where the kernel does not say.
class ReadAhead::DiskWatch {
 public:
  // Called after each read; true or false every kReadsPerLook reads, nothing in between.
  std::optional<bool> AfterRead() {
    if (++reads_ < kReadsPerLook) return std::nullopt;
    reads_ = 0;
#ifdef RUSAGE_THREAD
    rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return std::nullopt;
    const bool waited = usage.ru_inblock != blocksIn_;
    blocksIn_ = usage.ru_inblock;
    return waited;
#else
    return std::nullopt;
#endif
  }

 private:
  int reads_ = 0;
  long blocksIn_ = 0;
};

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

std::size_t ReadAhead::ClaimLocked(std::size_t& first, std::size_t most) {
  first = planned_;
  std::size_t count = 0;
  while (count < most) {
    if (stop_ || planned_ >= plan_.size() || planned_ >= taken_ + slots_.size()) break;
    // Past a failed read or a name without a date the builder may stop the run: nothing beyond
    // is started until it has gone on.
    if (firstFailure_ != kNone || plan_[planned_].kind == MergeStep::Kind::kBadName) break;
    // The builder's next message is always read; it then asks for what it needs.
    std::size_t charge = reserve_;
    if (heldBytes_ + reserve_ > maxBytes_) {
      if (planned_ != taken_) break;
      charge = 0;
    }
    Slot& slot = SlotOf(planned_++);
    slot.state = State::kReading;
    slot.charge = charge;
    heldBytes_ += charge;
    ++count;
  }
  NoteHeldLocked();
  return count;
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

void ReadAhead::PublishLocked(std::size_t from, std::size_t to) {
  for (std::size_t sequence = from; sequence < to; ++sequence) {
    Slot& slot = SlotOf(sequence);
    slot.state = State::kReady;
    if (slot.failure) {
      heldBytes_ -= slot.charge;
      slot.charge = 0;
      firstFailure_ = std::min(firstFailure_, sequence);
    } else {
      heldBytes_ = heldBytes_ - slot.charge + slot.text.size();
      slot.charge = slot.text.size();
    }
    if (builderWaitsFor_ == sequence) builderWake_.notify_one();
  }
  NoteHeldLocked();
}

// Reads the claimed files [first, first + count) in turn, without the lock, into their slots,
// and hands them over. `watch` is the reader's; none when the builder reads.
void ReadAhead::Read(std::unique_lock<std::mutex>& lock, std::size_t first, std::size_t count,
                     DiskWatch* watch) {
  const bool byBuilder = watch == nullptr;
  std::size_t published = first;
  bool stopped = false;
  std::optional<bool> waitedForDisk;
  lock.unlock();
  for (std::size_t sequence = first; sequence < first + count && !stopped; ++sequence) {
    Slot& slot = SlotOf(sequence);
    const std::size_t charged = slot.charge;
    try {
      auto read = ReadMessageText(PathOf(plan_[sequence]), [&](long long size) {
        const auto bytes = static_cast<std::size_t>(size);
        if (bytes <= charged) return true;
        lock.lock();
        // What is read already goes first: the builder may be waiting for it.
        PublishLocked(published, sequence);
        published = sequence;
        // The builder itself reads only what it is waiting for.
        const bool admitted = byBuilder || AdmitLocked(lock, sequence, size);
        if (byBuilder) {
          heldBytes_ = heldBytes_ - slot.charge + bytes;
          slot.charge = bytes;
          NoteHeldLocked();
        }
        lock.unlock();
        return admitted;
      });
      if (read)
        slot.text = std::move(*read);
      else
        stopped = true;
    } catch (...) {
      slot.failure = std::current_exception();
    }
    if (watch)
      if (const auto waited = watch->AfterRead()) waitedForDisk = waited;
  }
  lock.lock();
  if (stopped) return;  // stopping: the slots are never looked at again
  PublishLocked(published, first + count);
  if (waitedForDisk) {
    waitsForDisk_ = *waitedForDisk;
    const int allowed = waitsForDisk_ ? manyReads_ : fewReads_;
    if (allowed > readsAllowed_ && readersAsleep_ > 0) readersWake_.notify_all();
    readsAllowed_ = allowed;
  }
}

void ReadAhead::Work() {
  OwnDescriptorTable();
  DiskWatch watch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Several files at one look from the page cache; one at a time when reads wait for the
    // disk, so that as many as possible are in flight.
    std::size_t first, count = 0;
    if (readsUnderWay_ < readsAllowed_ &&
        (count = ClaimLocked(first, waitsForDisk_ ? 1 : kClaimMost)) > 0) {
      ++readsUnderWay_;
      if (readersAsleep_ > 0 && readsUnderWay_ < readsAllowed_ && RoomToWakeLocked())
        readersWake_.notify_one();
      Read(lock, first, count, &watch);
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
  if (sequence != nextToTake_ || sequence >= plan_.size() ||
      plan_[sequence].kind != MergeStep::Kind::kBadName)
    throw std::logic_error("ReadAhead: a bad name passed out of the plan's order");
  ApplyTakenLocked();
  ReleaseFailureLocked();
  taken_ = nextToTake_ = sequence + 1;
  planned_ = std::max(planned_, taken_);
  WakeReaders(lock);
}

// Called with the lock held; notifies after it is let go. The builder wakes one reader, which
// wakes the next while there is work for it: the builder's thread goes on instead of making way
// for many readers woken at once beside it.
void ReadAhead::WakeReaders(std::unique_lock<std::mutex>& lock) {
  const bool all = readersAdmitting_ > 0;
  const bool one =
      !all && readersAsleep_ > 0 && readsUnderWay_ < readsAllowed_ && RoomToWakeLocked();
  lock.unlock();
  if (all)
    readersWake_.notify_all();
  else if (one)
    readersWake_.notify_one();
}

void ReadAhead::ApplyTakenLocked() {
  for (std::size_t s = taken_; s < nextToTake_; ++s) SlotOf(s).state = State::kFree;
  heldBytes_ -= givenBack_;
  givenBack_ = 0;
  taken_ = nextToTake_;
}

std::string ReadAhead::Take(std::size_t sequence, const std::string& directory) {
  if (sequence != nextToTake_ || sequence >= plan_.size() ||
      plan_[sequence].kind != MergeStep::Kind::kMessage)
    throw std::logic_error("ReadAhead: a text taken out of the plan's order");
  Slot& slot = SlotOf(sequence);
  if (sequence >= handedOverEnd_) {
    std::unique_lock<std::mutex> lock(mutex_);
    ApplyTakenLocked();
    ReleaseFailureLocked();
    if (planned_ == sequence) {
      // Nobody has it: read it here, and let the readers go on beyond it meanwhile.
      slot.state = State::kReading;
      slot.charge = 0;
      ++planned_;
      if (readersAsleep_ > 0 && RoomToWakeLocked()) readersWake_.notify_one();
      Read(lock, sequence, 1, nullptr);
    }
    if (slot.state != State::kReady) {
      builderWaitsFor_ = sequence;
      if (readersAdmitting_ > 0) readersWake_.notify_all();
      builderWake_.wait(lock, [&] { return slot.state == State::kReady; });
      builderWaitsFor_ = kNone;
    }
    // The texts ready after it are the builder's too, taken without the lock; the readers see
    // them go at the next look. A failure ends the batch, so that asking past it comes here and
    // lets the readers go on.
    handedOverEnd_ = sequence + 1;
    while (!SlotOf(handedOverEnd_ - 1).failure && handedOverEnd_ < planned_ &&
           handedOverEnd_ - sequence < kHandOverMost &&
           SlotOf(handedOverEnd_).state == State::kReady)
      ++handedOverEnd_;
    WakeReaders(lock);
  }
  std::string text = std::exchange(slot.text, std::string());
  const std::exception_ptr failure = std::exchange(slot.failure, nullptr);
  givenBack_ += slot.charge;
  slot.charge = 0;
  nextToTake_ = sequence + 1;

  const MergeStep& step = plan_[sequence];
  if (directory != directories_[static_cast<int>(step.side)]) return ReadHere(step, directory);
  if (failure) std::rethrow_exception(failure);
  return text;
}

}  // namespace pairloom
