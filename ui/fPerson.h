// SPDX-License-Identifier: GPL-3.0-or-later
// The participant panel: one participant's display name and source, a message folder or a phone
// export with its conversation, with a browse button and drops for either. It is the
// participant source the transcript builder reads, and it reports every real change of either
// text, and every source chosen, to its owner. A one-phone export chosen here gives the partner
// panel the other side of the same conversation, unless that holds a source of its own.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "transcript/ExportOpening.h"
#include "transcript/TranscriptRoles.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace pairloom {

// An operation bound to an object, taking the sender.
using TNotifyEvent = std::function<void(QObject* Sender)>;
// Runs a long step under the window's busy state with its pumping gauge; false when refused
// (another command runs).
using TBusyRunner = std::function<bool(const std::function<void(ProgressSink& progress)>& step)>;

// An export as a panel's source: the file, what it offers and the choice taken.
struct PanelExport {
  std::string path;  // in the file system's encoding
  ExportContents contents;
  std::size_t chosen = 0;  // in contents.choices
  // The partner's export seen from its other side: no source of its own.
  bool otherSide = false;
  // An encrypted backup's unlocked keys, kept while the panel holds it so that a Process
  // needs no password again; never the password itself. Null for any other export.
  std::shared_ptr<BackupSecrets> secrets;
};

class TfmPerson : public QWidget, public ParticipantSource {
  Q_OBJECT

 public:
  explicit TfmPerson(QWidget* parent = nullptr);

  QLabel* laName;
  QLineEdit* edName;
  QLabel* laDirectory;
  QLineEdit* edDirectory;
  QToolButton* sbDirectory;
  QLabel* laSource;  // names the export's conversation, or why the source can't be used

  // ParticipantSource. The name as Windows-1251 bytes ("?" for a character it lacks); the
  // folder in the file system's encoding, with a '/' appended when it is not empty and lacks
  // one.
  std::string PersonName() const override;
  // The name as typed, every character kept: an export run's lines are UTF-8.
  std::string PersonNameUtf8() const;
  std::string Directory() const override;

  // Take the same encodings; the folder is set exactly as passed.
  void SetPersonName(const std::string& name);
  void SetDirectory(const std::string& directory);

  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }
  void SetBusyRunner(TBusyRunner runner) { FBusyRunner = std::move(runner); }
  void SetPartner(TfmPerson* partner, Side side);

  // A folder, as typed; an export file is listed under busy and its conversation asked for.
  void ChooseSource(const QString& path);
  const std::optional<PanelExport>& Export() const { return FExport; }
  // Empty when the source may be used as far as the panel can tell; else why not.
  QString SourceProblem() const;
  // Whether the name is the user's own typing, which an export's name never replaces.
  bool NameTyped() const { return FNameTyped; }
  // Shows the source's state again, the partner's export having changed.
  void UpdateSourceLine();
  // A Process could not read the panel's export (gone, changed, unreadable since it was
  // chosen): the line says so and the source can't be used until one is chosen again.
  void ExportFailedAtProcess(const EExportError& failure);

  void DoChange(QObject* Sender);
  void edChange(QObject* Sender);
  void sbDirectoryClick(QObject* Sender);
  // Alt+Down or F4 in the folder edit: the chooser again over the panel's own export, else
  // what "..." does.
  void edDirectoryChooseKey(QObject* Sender);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ChooseExport(const std::string& path, SourceKind kind);
  // The participant as the chooser's title names it: the name edit's text, else the side's
  // default name.
  QString ChooserName() const;
  // A choice of an export taken as this panel's source, the partner given the other side.
  void TakeChoice(PanelExport taken);
  void TakeOtherSide(const PanelExport& partners, const std::string& name);
  // The edit's text set by the program for an export, keeping the export.
  void ShowExport(const std::string& path);
  void TypedSourceChanged();
  // The source line as wide as the label allows, cut at a whole character with an ellipsis.
  void ElideSourceLine();
  // Why the folder as it stands can't be listed; empty when it can, or is no folder at all.
  QString FolderProblem() const;

  TNotifyEvent FOnChange;
  TBusyRunner FBusyRunner;
  TfmPerson* FPartner = nullptr;
  Side FSide = Side::kLead;
  std::optional<PanelExport> FExport;
  // Why the typed path can't be used as it stands (an export without a conversation, a file
  // of no kind Pairloom reads, a listing that failed).
  QString FProblem;
  // The source line's whole text; the label shows it elided.
  QString FSourceText;
  bool FNameTyped = false;
  // The user chose this panel's source (typed, browsed, dropped); the partner's export never
  // replaces it.
  bool FSourceChosen = false;
  bool FSettingSource = false;
  // A typed or pasted export path whose conversation is still to be asked for.
  bool FPendingExport = false;
  // The export being listed, shown on the line while it is read; empty otherwise.
  QString FListing;
};

}  // namespace pairloom
