// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/MappedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/PosixFile.h"

namespace pairloom {
namespace {

// The mappings standing, as the fault handler sees them: lock-free, since a handler may run on
// any thread at any moment. A slot is claimed by its start, released by setting it to 0.
constexpr int kSlots = 8;
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> shrank{false};
};
Slot g_slots[kSlots];
struct sigaction g_previous;
std::atomic<std::size_t> g_pageSize{0};  // 0 until the program installed the action

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire))
      continue;
    // A page past the file's new end: zeros in its place, and the read goes on.
    const auto page = static_cast<std::uintptr_t>(g_pageSize.load(std::memory_order_relaxed));
    void* const at = reinterpret_cast<void*>(address & ~(page - 1));
    if (mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      slot.shrank.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not ours: as if this handler were not there.
  const bool sent = info->si_code <= 0;
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) return g_previous.sa_sigaction(signal, info, context);
  } else if (g_previous.sa_handler == SIG_IGN && sent) {
    return;
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    return g_previous.sa_handler(signal);
  }
  // The process ends as it would have without this handler: the action the program replaced
  // stands again, under which the fault repeats on return (the kernel takes an ignored fault as
  // the default) and a sent SIGBUS is raised again. No action of the library's own choosing is
  // ever set.
  sigaction(SIGBUS, &g_previous, nullptr);
  if (sent) raise(SIGBUS);
}

}  // namespace

struct sigaction MappedFileFaultAction() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return action;
}

void MappedFileGuardInstalled(const struct sigaction& replaced, std::size_t pageSize) {
  g_previous = replaced;
  g_pageSize.store(pageSize, std::memory_order_release);
}

MappedFile::MappedFile(const std::string& path, int& error) {
  error = 0;
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    error = errno;
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
    return;
  }
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ == 0) return;
  if (g_pageSize.load(std::memory_order_acquire) == 0) {
    error = ENOTSUP;
    size_ = 0;
    return;
  }
  for (int i = 0; i < kSlots && slot_ < 0; ++i) {
    std::uintptr_t free = 0;
    // Claimed with a start no mapping has, until the mapping is made.
    if (g_slots[i].begin.compare_exchange_strong(free, UINTPTR_MAX)) slot_ = i;
  }
  if (slot_ < 0) {
    error = EMFILE;
    size_ = 0;
    return;
  }
  // Populated at once: one call maps every page the page cache holds, instead of a fault each.
  address_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (address_ == MAP_FAILED) {
    error = errno;
    address_ = nullptr;
    size_ = 0;
    g_slots[slot_].begin.store(0, std::memory_order_release);
    slot_ = -1;
    return;
  }
  Slot& slot = g_slots[slot_];
  slot.shrank.store(false, std::memory_order_relaxed);
  const auto begin = reinterpret_cast<std::uintptr_t>(address_);
  slot.end.store(begin + size_, std::memory_order_release);
  slot.begin.store(begin, std::memory_order_release);
}

MappedFile::~MappedFile() {
  // Released first: the range may be mapped anew by another thread once it is unmapped.
  if (slot_ >= 0) {
    g_slots[slot_].end.store(0, std::memory_order_release);
    g_slots[slot_].begin.store(0, std::memory_order_release);
  }
  if (address_ != nullptr) munmap(address_, size_);
}

bool MappedFile::Shrank() const {
  return slot_ >= 0 && g_slots[slot_].shrank.load(std::memory_order_acquire);
}

}  // namespace pairloom
