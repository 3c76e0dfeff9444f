// SPDX-License-Identifier: GPL-3.0-or-later
// Fills a fresh editor document on a worker thread while a Process run gathers its lines, so
// that decoding the lines and laying them into the document happen beside the run's file
// reads instead of after them. The worker touches only the document it fills, through
// Scintilla's loader, which exists for filling a document that no view shows yet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Scintilla's loader interface, declared as Scintilla declares it (its ILexer.h, which the Qt
// port does not install), so that the object behind SCI_CREATELOADER has this very type.
// Sci_Position is ptrdiff_t in this Scintilla.
class ILoader {
 public:
  virtual int Release() = 0;
  // 0 on success, otherwise one of Scintilla's status codes (out of memory).
  virtual int AddData(const char* data, std::ptrdiff_t length) = 0;
  // Ends loading; the result is the document, with one reference held by the caller.
  virtual void* ConvertToDocument() = 0;
};

namespace pairloom {

class DocumentFiller {
 public:
  // Takes over `loader`, as SCI_CREATELOADER returned it. The lines are UTF-8 already when
  // `utf8`, else Windows-1251.
  explicit DocumentFiller(ILoader* loader, bool utf8 = false);
  // Ends the worker; a document not taken by Finish is released.
  ~DocumentFiller();
  DocumentFiller(const DocumentFiller&) = delete;
  DocumentFiller& operator=(const DocumentFiller&) = delete;

  // Queues lines (each ending in '\n') to be appended to the document as UTF-8.
  void Append(std::string lines);

  // Waits until every queued line is in and hands over the document (one reference, see
  // SCI_RELEASEDOCUMENT); null when the document could not hold them all.
  void* Finish();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool finishing_ = false;
  bool failed_ = false;  // written by the worker only, read after it is joined
  ILoader* loader_;
  const bool utf8_;
  std::thread worker_;  // last: it starts once the rest is set
};

}  // namespace pairloom
