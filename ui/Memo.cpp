// The result view over QPlainTextEdit: one block per line, the final empty block being the
// remainder behind the last line break.
#include "ui/Memo.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/Cp1251Text.h"

namespace pairloom {

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(true);
}

int TMemo::DocumentLineCount() const {
  const QTextDocument* doc = document();
  return doc->blockCount() - (doc->lastBlock().length() <= 1 ? 1 : 0);
}

int TMemo::LineCount() const {
  if (!gathering_) return DocumentLineCount();
  return (gatheredClear_ ? 0 : DocumentLineCount()) + gatheredCount_;
}

void TMemo::ClearLines() {
  if (gathering_) {
    gatheredClear_ = true;
    gatheredCount_ = 0;
    gathered_.clear();
    return;
  }
  clear();
}

void TMemo::AddLine(const std::string& line) {
  if (gathering_) {
    gathered_ += Cp1251ToQString(line);
    gathered_ += QLatin1Char('\n');
    ++gatheredCount_;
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
  const bool clearFirst = gatheredClear_;
  gathering_ = false;
  gatheredClear_ = false;
  gatheredCount_ = 0;
  const QString lines = std::move(gathered_);
  gathered_ = QString();
  if (clearFirst) clear();
  AppendToDocument(lines);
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

// Escape belongs to the view: it must not travel on to the window and press Exit there.
void TMemo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

TMemo::TGatherLines::TGatherLines(TMemo& memo) : memo_(memo) {
  memo_.gathering_ = true;
  memo_.gatheredClear_ = false;
  memo_.gatheredCount_ = 0;
  memo_.gathered_.clear();
}

TMemo::TGatherLines::~TGatherLines() {
  // Runs while a failure unwinds too; a flush that cannot get memory loses the lines rather
  // than the program.
  try {
    memo_.FlushGathered();
  } catch (...) {
  }
}

}  // namespace pairloom
