// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: two participant panels in group boxes, the result view, the progress gauge
// and the Process, Save and Exit commands, with the rule that decides which commands are
// available and the busy state that locks the window while one runs. It owns no processing:
// the commands are the transcript builder and the Save command of the core.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "ui/controls/EventPump.h"

class QGroupBox;
class QPushButton;

namespace pairloom {

class TfmPerson;
class TMemo;
class TGauge;
class TSaveDialog;
class KeyRoles;

class TfmMain : public QWidget {
  Q_OBJECT

 public:
  // The default folders lie in `programFolder` (file-system encoding, ending in '/'); empty
  // means the running executable's folder. When it holds neither Master/ nor Slave/, as an
  // installed program's does not, they lie in `samplesFolder` instead; empty means the sample
  // archives the package installs.
  explicit TfmMain(const std::string& programFolder = std::string(), QWidget* parent = nullptr,
                   const std::string& samplesFolder = std::string());
  ~TfmMain() override;

  // Non-owning: the controls belong to the window.
  QGroupBox* gbMaster;
  TfmPerson* fmMasterPerson;
  QGroupBox* gbSlave;
  TfmPerson* fmSlavePerson;
  TMemo* meResult;
  QPushButton* bnProcess;
  QPushButton* bnSave;
  QPushButton* bnExit;
  TSaveDialog* sdTextFile;
  TGauge* gaProgress;

  bool Busy() const { return FBusy; }

  void FormCreate(QObject* Sender);
  void FormResize(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void FormActivate(QObject* Sender);
  void bnExitClick(QObject* Sender);
  void bnProcessClick(QObject* Sender);
  void bnSaveClick(QObject* Sender);
  // The session manager's query before the session ends (logout, shutdown): the close query's
  // rules. `AllowsInteraction` asks the manager for leave to show the question; without it
  // the edits are kept and the session end refused.
  void FormSessionEnd(QObject* Sender, const std::function<bool()>& AllowsInteraction,
                      bool& CanEnd);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateControls();
  // Process when either panel holds an export: the exports opened and both sides assembled
  // under busy, then the builder over what they hold.
  void ProcessExports();
  // A panel's long step under busy with the pumping gauge; false when another command runs.
  bool RunBusyStep(const std::function<void(ProgressSink&)>& step);
  void SetBusy(bool Value);
  void SetControlsEnabled(QWidget* Control, bool Value);
  // Asks what becomes of the user's edits in the view before they would be lost; true when
  // they may go: there are none, they were saved, or the user gave them up.
  bool EditsMayGo();
  // The Save command; true when the view's text was written.
  bool SaveResult();
  // Fits the window into the screen's available area, its frame included once it is known.
  void PlaceOnScreen();

  bool FBusy = false;
  // A question about the edits is open; a second request meanwhile is refused.
  bool FAsking = false;
  // A close request's question is on its way; further requests until it is up add none.
  bool FCloseAsked = false;
  // The user let the edits go (saved or discarded them) for the close being made now.
  bool FEditsGivenUp = false;
  bool FActivated = false;
  // Keeps the window alive during a command and delivers its input while the command is busy;
  // the Process run reaches it through a PumpingProgress over the gauge.
  EventPump FPump;
  std::string FProgramFolder;
  std::string FSamplesFolder;
  KeyRoles* FKeyRoles;
};

// The one main window; set while it exists.
extern TfmMain* fmMain;

}  // namespace pairloom
