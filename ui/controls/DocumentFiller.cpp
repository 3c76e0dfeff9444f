// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/controls/DocumentFiller.h"

#include <utility>

#include "base/Cp1251.h"

namespace pairloom {

// Passes chunks of lines from the caller to one worker through a queue guarded by mutex_. The
// worker converts and adds them in order outside the lock, so Append doesn't wait for a
// conversion. Finish lets the queue drain before taking the document; destruction without it drops
// what is still queued.
DocumentFiller::DocumentFiller(ILoader* loader, bool utf8)
    : loader_(loader), utf8_(utf8), worker_([this] { Work(); }) {}

DocumentFiller::~DocumentFiller() {
  // Not joinable means Finish has joined the worker and already given up the loader.
  if (!worker_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    queue_.clear();
  }
  wake_.notify_one();
  worker_.join();
  loader_->Release();
}

void DocumentFiller::Append(std::string lines) {
  if (lines.empty()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(lines));
  }
  wake_.notify_one();
}

void* DocumentFiller::Finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_one();
  worker_.join();
  if (failed_) {
    loader_->Release();
    return nullptr;
  }
  return loader_->ConvertToDocument();
}

void DocumentFiller::Work() {
  std::string utf8;  // reused: its room is allocated once
  for (;;) {
    std::string lines;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
      // Woken with an empty queue, the worker must be finishing; chunks queued before Finish are
      // still handled first.
      if (queue_.empty()) return;
      lines = std::move(queue_.front());
      queue_.pop_front();
    }
    // After a failure the remaining chunks are only discarded.
    if (failed_) continue;
    try {
      const std::string* added = &lines;
      if (!utf8_) {
        utf8.clear();
        AppendCp1251AsUtf8(lines, utf8);
        added = &utf8;
      }
      failed_ = loader_->AddData(added->data(), static_cast<std::ptrdiff_t>(added->size())) != 0;
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
}

}  // namespace pairloom
