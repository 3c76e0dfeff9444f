// SPDX-License-Identifier: GPL-3.0-or-later
// Fills a fresh text document on a worker thread while a Process run gathers its lines. Qt's
// text document costs about 4 us a line to fill; done beside the run's file reads instead of
// after them, that cost mostly disappears behind them. The worker only ever touches its own
// document, which has no layout and no view until it is handed over.
#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class QTextDocument;
class QThread;

namespace pairloom {

class DocumentFiller {
 public:
  DocumentFiller();
  // Ends the worker; a document not taken by Finish is deleted.
  ~DocumentFiller();
  DocumentFiller(const DocumentFiller&) = delete;
  DocumentFiller& operator=(const DocumentFiller&) = delete;

  // Queues text (lines each ending in '\n') to be appended to the document.
  void Append(QString text);

  // Waits until every queued text is in, and hands the document over to `owner`'s thread. The
  // caller owns the result.
  QTextDocument* Finish(QThread* owner);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QString> queue_;
  bool finishing_ = false;
  QThread* owner_ = nullptr;
  QTextDocument* document_ = nullptr;
  std::thread worker_;
};

}  // namespace pairloom
