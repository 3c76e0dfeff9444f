// SPDX-License-Identifier: GPL-3.0-or-later
// The result view over QPlainTextEdit: one block per line, the final empty block being the
// remainder behind the last line break.
#include "ui/controls/Memo.h"

#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

#include "ui/controls/Cp1251Text.h"
#include "ui/controls/DocumentFiller.h"

namespace pairloom {
namespace {

// Characters handed to the filler at a time: large enough to keep the hand-overs rare, small
// enough that little is left to insert when the run ends.
constexpr qsizetype kFillChunk = 64 * 1024;

}  // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(true);
}

TMemo::~TMemo() = default;

int TMemo::DocumentLineCount() const {
  const QTextDocument* doc = document();
  return doc->blockCount() - (doc->lastBlock().length() <= 1 ? 1 : 0);
}

int TMemo::LineCount() const {
  // Gathered lines count before they reach the document (none are gathered outside a run). A
  // run's ClearLines empties the document itself, so what it shows counts as it stands.
  return DocumentLineCount() + gatheredCount_;
}

void TMemo::ClearLines() {
  if (gathering_) {
    gatheredCount_ = 0;
    gathered_.clear();
    chunk_.clear();
    filler_.reset();
    // The old lines leave the screen now, not when the new ones arrive.
    clear();
    filler_ = std::make_unique<DocumentFiller>();
    return;
  }
  clear();
}

void TMemo::AddLine(const std::string& line) {
  if (gathering_) {
    QString& target = filler_ ? chunk_ : gathered_;
    target += Cp1251ToQString(line);
    target += QLatin1Char('\n');
    ++gatheredCount_;
    if (filler_ && chunk_.size() >= kFillChunk) filler_->Append(std::exchange(chunk_, QString()));
    return;
  }
  AppendToDocument(Cp1251ToQString(line) + QLatin1Char('\n'));
}

// `lines` each end in '\n'. Behind an unterminated last line the new lines start on a line
// of their own and the last of them then carries no break, as the memo's own Add does it.
void TMemo::AppendToDocument(const QString& lines) {
  if (lines.isEmpty()) return;
  QTextDocument* doc = document();
  const bool wasEmpty = doc->isEmpty();
  // Program-made changes are no user edits to undo.
  doc->setUndoRedoEnabled(false);
  if (wasEmpty) {
    setPlainText(lines);
  } else {
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    if (doc->lastBlock().length() > 1) {
      cursor.insertText(QLatin1Char('\n') + lines.left(lines.size() - 1));
    } else {
      cursor.insertText(lines);
    }
  }
  doc->setUndoRedoEnabled(true);
}

void TMemo::FlushGathered() {
  gathering_ = false;
  gatheredCount_ = 0;
  if (filler_) {
    filler_->Append(std::exchange(chunk_, QString()));
    QTextDocument* filled = filler_->Finish(thread());
    filler_.reset();
    AdoptDocument(filled);
    return;
  }
  const QString lines = std::move(gathered_);
  gathered_ = QString();
  AppendToDocument(lines);
}

// The filled document takes the place of the view's own, with the view's font and text
// options (no wrap, tab stops), as setPlainText would have left it.
void TMemo::AdoptDocument(QTextDocument* filled) {
  QTextDocument* previous = document();
  // Set before the layout exists, each of them would otherwise lay out every line again.
  filled->setDefaultFont(previous->defaultFont());
  filled->setDefaultTextOption(previous->defaultTextOption());
  filled->setDocumentMargin(previous->documentMargin());
  filled->setDocumentLayout(new QPlainTextDocumentLayout(filled));
  filled->setUndoRedoEnabled(true);
  filled->setParent(this);
  // The view deletes only the document it made itself; one adopted before is ours to delete.
  const bool adoptedBefore = previous->parent() == this;
  setDocument(filled);
  if (adoptedBefore) delete previous;
}

std::string TMemo::Text() const {
  std::string text;
  const QTextDocument* doc = document();
  text.reserve(static_cast<std::size_t>(doc->characterCount()) + doc->blockCount());
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    if (block != doc->begin()) text += "\r\n";
    AppendQStringAsCp1251(block.text(), text);
  }
  return text;
}

bool TMemo::IsModified() const { return document()->isModified(); }

void TMemo::SetModified(bool modified) { document()->setModified(modified); }

// Escape belongs to the view: it must not travel on to the window and press Exit there.
void TMemo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

TMemo::GatherLines::GatherLines(TMemo& memo) : memo_(memo) {
  memo_.gathering_ = true;
  memo_.gatheredCount_ = 0;
  memo_.gathered_.clear();
}

void TMemo::GatherLines::End() noexcept {
  if (ended_) return;
  ended_ = true;
  // Runs while a failure unwinds too; a flush that cannot get memory loses the lines rather
  // than the program.
  try {
    memo_.FlushGathered();
  } catch (...) {
  }
}

}  // namespace pairloom
