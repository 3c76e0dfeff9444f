// SPDX-License-Identifier: GPL-3.0-or-later
// The result view: a multi-line plain-text editor that holds the transcript as lines, fills it
// as the transcript sink of a Process run and gives its text to the Save command. It stands on
// Scintilla's editor, which keeps the text as UTF-8 bytes over a line index: a million lines
// cost the text and a few bytes a line, where Qt's text document spends some 640 bytes a line.
#pragma once

#include <QObject>
#include <QString>
// The editor's header uses Qt's signal and slot keywords, which this build switches off.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#include <Qsci/qsciscintillabase.h>
#undef slots
#undef signals

#include <memory>
#include <string>

#include "transcript/TranscriptFile.h"
#include "transcript/TranscriptRoles.h"

class QMenu;

namespace pairloom {

class DocumentFiller;

// Line semantics: every added line is followed by a line break, so n added lines make a text
// ending in a line break, and LineCount does not count the empty remainder behind it. The text
// is Unicode throughout (any character can be typed, pasted or shown); only Text() narrows it
// to Windows-1251.
class TMemo : public QsciScintillaBase, public TranscriptSink, public TranscriptView {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr);
  ~TMemo() override;

  // TranscriptSink; lines are Windows-1251 bytes, or UTF-8 from a ClearLines made while
  // SetUtf8Lines(true) holds (a run over exports, whose texts are UTF-8).
  void SetUtf8Lines(bool value) { utf8Lines_ = value; }
  void ClearLines() override;
  int LineCount() const override;
  void AddLine(const std::string& line) override;

  // TranscriptView: the lines joined by CR LF, encoded to Windows-1251 ("?" for a character it
  // lacks, a character outside the Basic Multilingual Plane counting as one).
  std::string Text() const override;
  // The same text as UTF-8, with the same CR LF line breaks, nothing replaced.
  std::string TextUtf8() const override;
  // True when Text() would have to replace a character.
  bool HasCharactersOutsideCp1251() const override;

  // Replaces the whole text as the program, not the user, would: nothing to undo afterwards,
  // and the text unmodified.
  void setPlainText(const QString& text);

  bool isReadOnly() const;
  void setReadOnly(bool readOnly);
  bool isUndoAvailable() const;

  // Tabs advance to the next multiple of `distance` pixels.
  void setTabStopDistance(qreal distance);
  qreal tabStopDistance() const;

  // The context menu the view shows: Qt's own entries of a plain-text edit, in the language of
  // Qt's installed translation, each enabled as it applies now. The caller owns it.
  QMenu* CreateStandardContextMenu();

  // Whether the text holds changes the user made since the program last set it. The program's
  // own lines (a run's, those added through the sink) count as changes too until the owner
  // says otherwise; undoing every edit makes the text unmodified again.
  bool IsModified() const;
  void SetModified(bool modified);

  // While one exists, a clear of the view empties it at once, and the lines added after it go
  // to a fresh document filled beside the run, which replaces the view's when it ends, also
  // when the run fails. LineCount counts those lines meanwhile. Not nestable.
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
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  int DocumentLineCount() const;
  qreal BlankWidth() const;
  qreal TextPoints() const;
  void ApplyTabStops();
  // The document's own bytes, contiguous; valid until the next change.
  std::string_view DocumentBytes() const;
  void AppendToDocument(const std::string& utf8Lines);
  void FinishGathering();
  void AdoptDocument(void* document);
  // What Scintilla keeps per document rather than per view, set again on a new document.
  void ApplyDocumentSettings();
  void ApplyStyle();

  bool gathering_ = false;
  int gatheredCount_ = 0;
  bool readOnly_ = false;
  bool utf8Lines_ = false;
  // Set by the program's own changes and SetModified(true); the user's edits are Scintilla's
  // distance from its save point, which SetModified(false) sets.
  bool modified_ = false;
  qreal tabStopDistance_ = 80;
  int tabBlanks_ = 8;
  // Once a gathering run has cleared the view, its lines go to a fresh document filled beside
  // the run, a chunk at a time, and that document replaces the view's at the end.
  std::unique_ptr<DocumentFiller> filler_;
  std::string chunk_;
};

}  // namespace pairloom
