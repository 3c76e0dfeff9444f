// SPDX-License-Identifier: GPL-3.0-or-later
// The result view: a multi-line plain-text edit that holds the transcript as lines, fills it
// as the transcript sink of a Process run and gives its text to the Save command.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <memory>

#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptFile.h"

namespace pairloom {

class DocumentFiller;

// Line semantics: every added line is followed by a line break, so n added lines make a text
// ending in a line break, and LineCount does not count the empty remainder behind it.
class TMemo : public QPlainTextEdit, public TranscriptSink, public TranscriptView {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr);
  ~TMemo() override;

  // TranscriptSink; lines are Windows-1251 bytes.
  void ClearLines() override;
  int LineCount() const override;
  void AddLine(const std::string& line) override;

  // TranscriptView: the blocks joined by CR LF, encoded to Windows-1251 ("?" for a character
  // it lacks). Not toPlainText(), which turns no-break spaces into blanks.
  std::string Text() const override;

  // Whether the text holds changes the user made since the program last set it. The program's
  // own lines (a run's, those added through the sink) count as changes too until the owner
  // says otherwise; undoing every edit makes the text unmodified again.
  bool IsModified() const;
  void SetModified(bool modified);

  // While one exists, added lines are gathered and reach the document in one insertion when
  // it ends, also when the run fails: laying out 100,000 single insertions takes seconds.
  // LineCount counts the gathered lines meanwhile. A clear empties the view at once. Not
  // nestable.
  class GatherLines {
   public:
    explicit GatherLines(TMemo& memo);
    ~GatherLines() { End(); }
    GatherLines(const GatherLines&) = delete;
    GatherLines& operator=(const GatherLines&) = delete;

    // Puts the gathered lines into the view now; the first call counts.
    void End() noexcept;

   private:
    TMemo& memo_;
    bool ended_ = false;
  };

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int DocumentLineCount() const;
  void AppendToDocument(const QString& lines);
  void FlushGathered();
  void AdoptDocument(QTextDocument* filled);

  bool gathering_ = false;
  int gatheredCount_ = 0;
  QString gathered_;  // the gathered lines, each followed by '\n'
  // Once a gathering run has cleared the view, its lines go to a fresh document filled beside
  // the run, a chunk at a time, and that document replaces the view's at the end.
  std::unique_ptr<DocumentFiller> filler_;
  QString chunk_;
};

}  // namespace pairloom
