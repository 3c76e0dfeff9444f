// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/controls/DocumentFiller.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

namespace pairloom {

DocumentFiller::DocumentFiller() : worker_([this] { Work(); }) {}

DocumentFiller::~DocumentFiller() {
  if (worker_.joinable()) delete Finish(QThread::currentThread());
}

void DocumentFiller::Append(QString text) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(text));
  }
  wake_.notify_one();
}

QTextDocument* DocumentFiller::Finish(QThread* owner) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    owner_ = owner;
  }
  wake_.notify_one();
  worker_.join();
  QTextDocument* document = document_;
  document_ = nullptr;
  return document;
}

void DocumentFiller::Work() {
  // Created here, so that the document belongs to this thread while it is filled.
  auto* document = new QTextDocument;
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  for (;;) {
    QString text;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
      if (queue_.empty()) break;
      text = std::move(queue_.front());
      queue_.pop_front();
    }
    cursor.insertText(text);
  }
  cursor = QTextCursor();
  // Only the thread an object lives in may give it away.
  document->moveToThread(owner_);
  document_ = document;
}

}  // namespace pairloom
