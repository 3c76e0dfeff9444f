// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: its design, the command-state rule, the busy state and the handlers.
#include "ui/fMain.h"

#include <sys/stat.h>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/FolderScan.h"
#include "base/Cp1251.h"
#include "base/OsServices.h"
#include "base/TimeZone.h"
#include "exports/PhoneNumbers.h"
#include "transcript/ExportOpening.h"
#include "transcript/RunAssembly.h"
#include "transcript/SourceProtection.h"
#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptFile.h"
#include "ui/controls/Anchors.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/ErrorBox.h"
#include "ui/controls/Fonts.h"
#include "ui/controls/FrameOnTop.h"
#include "ui/controls/Gauge.h"
#include "ui/controls/GroupBox.h"
#include "ui/controls/KeyRoles.h"
#include "ui/controls/Memo.h"
#include "ui/controls/Questions.h"
#include "ui/controls/SaveDialog.h"
#include "ui/fPerson.h"

namespace pairloom {

TfmMain* fmMain = nullptr;

namespace {

// Long enough for any reader that is reading, short enough that a stalled one is told soon.
constexpr std::chrono::seconds kSaveStallLimit(5);

// What a panel reads: its own export, or its folder; nothing for the partner's other side.
std::optional<RunSource> SourceOf(const TfmPerson& panel) {
  if (const auto& exported = panel.Export()) {
    if (exported->otherSide) return std::nullopt;
    return RunSource{exported->contents.kind == SourceKind::kIphoneBackup
                         ? RunSource::Kind::kExportFolder
                         : RunSource::Kind::kExport,
                     exported->path};
  }
  const std::string path = panel.Directory();
  if (path.empty()) return std::nullopt;
  struct stat info;
  // A file typed whose export is still to be chosen is read as one all the same, and so is a
  // phone's backup folder.
  const bool folder = stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
  if (folder && DetectSource(path).kind == SourceKind::kIphoneBackup)
    return RunSource{RunSource::Kind::kExportFolder, path};
  return RunSource{folder ? RunSource::Kind::kFolder : RunSource::Kind::kExport, path};
}

// Why the Save may not write to `path`: it is a source of a panel, or would become one of its
// messages. Empty when it may.
QString RefusalToWriteOverASource(const TfmPerson& lead, const TfmPerson& follower,
                                  const QString& path) {
  std::vector<RunSource> sources;
  std::vector<QString> whose;
  for (const auto& [panel, role] : {std::pair{&lead, QStringLiteral("ведущего")},
                                    std::pair{&follower, QStringLiteral("ведомого")}}) {
    if (auto source = SourceOf(*panel)) {
      sources.push_back(std::move(*source));
      whose.push_back(role);
    }
  }
  const auto hit = FindSourceAt(QFile::encodeName(path).toStdString(), sources);
  if (!hit) return {};
  const QString role = whose[hit->source];
  const QString source = QFile::decodeName(QByteArray::fromStdString(sources[hit->source].path));
  QString what;
  switch (hit->overlap) {
    case SourceOverlap::kIsTheExport:
      what = QStringLiteral("«%1» — экспорт, из которого читаются сообщения %2.").arg(path, role);
      break;
    case SourceOverlap::kIsTheFolder:
      what = QStringLiteral("«%1» — папка сообщений %2.").arg(path, role);
      break;
    case SourceOverlap::kIsAMessageFile:
      what = QStringLiteral("«%1» — файл сообщения из папки %2 «%3».").arg(path, role, source);
      break;
    case SourceOverlap::kWouldBeAMessage:
      what = QStringLiteral(
                 "«%1» — имя файла сообщения в папке %2 «%3»: при следующей обработке "
                 "результат был бы прочитан как сообщение.")
                 .arg(path, role, source);
      break;
    case SourceOverlap::kInsideTheExport:
      what = QStringLiteral("«%1» — файл резервной копии «%2», из которой читаются сообщения %3.")
                 .arg(path, source, role);
      break;
  }
  return what +
         QStringLiteral("\nРезультат не записывается поверх источника. Выберите другой файл.");
}

// A captioned box in the bold caption font and colour, with a panel inside whose own font and
// colour keep the box's from reaching the edits.
QGroupBox* MakeGroup(QWidget* parent, const QString& caption, const QRect& geometry,
                     TfmPerson*& panel) {
  auto* box = new TGroupBox(caption, parent);
  box->setGeometry(geometry);
  QFont bold = DesignFont();
  bold.setBold(true);
  box->setFont(bold);
  // Qt has no active-caption colour; the highlight colour is the platform's nearest accent.
  // Only the enabled groups: the disabled one keeps the platform's grey, so that the caption
  // and the labels show as disabled while busy.
  constexpr QPalette::ColorGroup kEnabledGroups[] = {QPalette::Active, QPalette::Inactive};
  QPalette boxPalette = box->palette();
  const QColor caption_colour = boxPalette.color(QPalette::Active, QPalette::Highlight);
  for (const QPalette::ColorGroup group : kEnabledGroups)
    boxPalette.setColor(group, QPalette::WindowText, caption_colour);
  box->setPalette(boxPalette);

  panel = new TfmPerson(box);
  panel->setFont(DesignFont());
  QPalette panelPalette = panel->palette();
  for (const QPalette::ColorGroup group : kEnabledGroups)
    panelPalette.setColor(group, QPalette::WindowText,
                          parent->palette().color(group, QPalette::WindowText));
  panel->setPalette(panelPalette);
  panel->setGeometry(8, 16, 315, 61);
  SetAnchors(panel, Anchor::Left | Anchor::Top | Anchor::Right);
  return box;
}

// Whether `folder` (ending in '/') holds either default folder.
bool HoldsDefaultFolders(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder + "Master", error) ||
         std::filesystem::is_directory(folder + "Slave", error);
}

bool CanTakeFocus(const QWidget* widget) {
  return widget->isEnabled() && widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus);
}

// Gives the focus back, when a command ends, to the control that had it when the command
// began: the busy state took it away by disabling that control. One that stays disabled passes
// it on to the next control in tab order.
class FocusReturn {
 public:
  FocusReturn() : widget_(QApplication::focusWidget()) {}
  ~FocusReturn() {
    QWidget* const start = widget_;
    if (start == nullptr) return;
    QWidget* next = start;
    while (!CanTakeFocus(next)) {
      next = next->nextInFocusChain();
      if (next == start) return;
    }
    next->setFocus(Qt::OtherFocusReason);
  }
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

 private:
  QPointer<QWidget> widget_;
};

QPushButton* MakeButton(QWidget* parent, const QString& caption, int left) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(left, 257, 75, 25);
  // Room between the caption and the frame; the mnemonic's ampersand takes no space.
  button->setFont(CondensedToFit(parent->font(), QString(caption).remove(QLatin1Char('&')),
                                 button->width(), 6));
  SetAnchors(button, Anchor::Right | Anchor::Bottom);
  return button;
}

// A panel as an export run's participant: its name as UTF-8, like the run's texts, every
// character kept.
class Utf8NamedPanel final : public ParticipantSource {
 public:
  explicit Utf8NamedPanel(const TfmPerson& panel)
      : name_(panel.PersonNameUtf8()), directory_(panel.Directory()) {}
  std::string PersonName() const override { return name_; }
  std::string Directory() const override { return directory_; }

 private:
  std::string name_;
  std::string directory_;
};

// A panel's source for an export run: its folder read whole, its own export opened, or none
// when its messages come from the partner's export. An export that can't be read now is told
// to its panel as well as to the error box.
ParticipantContent ContentOf(TfmPerson& panel, Side side, ProgressSink& progress) {
  const std::optional<PanelExport>& exported = panel.Export();
  if (!exported) {
    FolderSource folder{panel.Directory(), {}, TextEncoding::kWindows1251};
    if (const int error = CollectMessageFiles(folder.directory, folder.names); error != 0)
      throw EFolderReadError(folder.directory, SysErrorMessage(error));
    return folder;
  }
  if (exported->otherSide) return NoSource{};
  OpenedExport opened;
  try {
    // No region of the window's own: the one the listing read the numbers in, so that the
    // chosen conversation's key means what it meant in the chooser.
    opened = OpenExportChoice(exported->path, exported->contents,
                              exported->contents.choices[exported->chosen], side, std::string(),
                              progress, exported->secrets.get());
    if (exported->secrets) exported->secrets->ForgetFiles();
  } catch (const EExportError& failure) {
    if (exported->secrets) exported->secrets->ForgetFiles();
    panel.ExportFailedAtProcess(failure);
    throw;
  }
  return ExportSource{std::move(opened.content.label), std::move(opened.content.messages),
                      opened.content.wallClock};
}

}  // namespace

TfmMain::TfmMain(const std::string& programFolder, QWidget* parent,
                 const std::string& samplesFolder)
    : QWidget(parent), FProgramFolder(programFolder), FSamplesFolder(samplesFolder) {
  RegisterFontSubstitutes();
  fmMain = this;
  setWindowTitle(QStringLiteral("Pairloom"));
  setFont(DesignFont());
  // The design's client area; the design's outer size is 8 wider and 27 higher.
  resize(687, 290);
  setMinimumSize(600 - 8, 240 - 27);

  // Created in tab order.
  gbMaster = MakeGroup(this, QStringLiteral(" Ведущий: "), QRect(8, 8, 331, 85), fmMasterPerson);
  gbSlave = MakeGroup(this, QStringLiteral(" Ведомый: "), QRect(348, 8, 331, 85), fmSlavePerson);
  SetAnchors(gbMaster, Anchor::Left | Anchor::Top);
  SetAnchors(gbSlave, Anchor::Left | Anchor::Top);

  meResult = new TMemo(this);
  meResult->setGeometry(8, 104, 671, 145);
  meResult->setFont(ResultFont());
  // Tab stops every 32 dialog units, eight average characters, as a system edit control has.
  meResult->setTabStopDistance(8 * meResult->fontMetrics().averageCharWidth());
  SetAnchors(meResult, Anchor::Left | Anchor::Top | Anchor::Right | Anchor::Bottom);
  DrawFrameOnTop(meResult);

  gaProgress = new TGauge(this);
  gaProgress->setGeometry(8, 257, 425, 25);
  gaProgress->hide();
  SetAnchors(gaProgress, Anchor::Left | Anchor::Right | Anchor::Bottom);

  bnProcess = MakeButton(this, QStringLiteral("Обработать"), 444);
  bnSave = MakeButton(this, QStringLiteral("Сохранить ..."), 524);
  bnSave->setEnabled(false);
  bnExit = MakeButton(this, QStringLiteral("В&ыход"), 604);  // the mnemonic is Alt+ы

  sdTextFile = new TSaveDialog(this);
  sdTextFile->SetRefusal([this](const QString& path) {
    return RefusalToWriteOverASource(*fmMasterPerson, *fmSlavePerson, path);
  });

  FKeyRoles = new KeyRoles(this);
  FKeyRoles->SetDefaultButton(bnProcess);
  FKeyRoles->SetCancelButton(bnExit);

  QWidget* const tabOrder[] = {fmMasterPerson->edName,
                               fmMasterPerson->edDirectory,
                               fmSlavePerson->edName,
                               fmSlavePerson->edDirectory,
                               meResult,
                               bnProcess,
                               bnSave,
                               bnExit};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
  fmMasterPerson->edName->setFocus();

  connect(bnProcess, &QPushButton::clicked, this,
          [this] { RunHandler([this] { bnProcessClick(bnProcess); }); });
  connect(bnSave, &QPushButton::clicked, this,
          [this] { RunHandler([this] { bnSaveClick(bnSave); }); });
  connect(bnExit, &QPushButton::clicked, this,
          [this] { RunHandler([this] { bnExitClick(bnExit); }); });
  // Direct: the manager waits for the answer inside the signal.
  connect(
      qApp, &QGuiApplication::commitDataRequest, this,
      [this](QSessionManager& manager) {
        bool canEnd = false;
        RunHandler([this, &manager, &canEnd] {
          bool value = true;
          FormSessionEnd(
              this, [&manager] { return manager.allowsInteraction(); }, value);
          canEnd = value;
        });
        if (!canEnd) manager.cancel();
      },
      Qt::DirectConnection);

  PlaceOnScreen();

  RunHandler([this] { FormCreate(this); });
}

TfmMain::~TfmMain() {
  if (fmMain == this) fmMain = nullptr;
}

bool TfmMain::event(QEvent* event) {
  // Only the first activation counts: returning from dialogs and other programs does not.
  if (event->type() == QEvent::WindowActivate && !FActivated) {
    FActivated = true;
    // The frame is known now; where it does not fit, the window is fitted again with it.
    if (const QScreen* screen = this->screen();
        screen != nullptr && !screen->availableGeometry().contains(frameGeometry()))
      PlaceOnScreen();
    // The first focus, given by the activation, selects the name as focus by Tab does, so that
    // typing replaces it.
    if (focusWidget() == fmMasterPerson->edName) fmMasterPerson->edName->selectAll();
    RunHandler([this] { FormActivate(this); });
  }
  return QWidget::event(event);
}

void TfmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RunHandler([this] { FormResize(this); });
}

void TfmMain::closeEvent(QCloseEvent* event) {
  // A failure in the query (a failed save) keeps the window.
  bool canClose = false;
  RunHandler([this, &canClose] {
    bool value = true;
    FormCloseQuery(this, value);
    canClose = value;
  });
  event->setAccepted(canClose);
}

void TfmMain::PlaceOnScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // Zero until the window manager has framed the window.
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                       outer.right() - inner.right(), outer.bottom() - inner.bottom());
  resize(size().boundedTo(area.size().shrunkBy(frame)).expandedTo(minimumSize()));
  QRect placed(QPoint(), size().grownBy(frame));
  placed.moveCenter(area.center());
  // Larger than the area by its minimum size: the title bar stays on the screen.
  placed.moveTopLeft(
      QPoint(std::max(placed.left(), area.left()), std::max(placed.top(), area.top())));
  move(placed.topLeft());
}

void TfmMain::FormCreate(QObject*) {
  const TNotifyEvent changed = [this](QObject* sender) { FormActivate(sender); };
  fmMasterPerson->SetOnChange(changed);
  fmSlavePerson->SetOnChange(changed);
  fmMasterPerson->SetPartner(fmSlavePerson, Side::kLead);
  fmSlavePerson->SetPartner(fmMasterPerson, Side::kFollower);
  const TBusyRunner busyStep = [this](const std::function<void(ProgressSink&)>& step) {
    return RunBusyStep(step);
  };
  fmMasterPerson->SetBusyRunner(busyStep);
  fmSlavePerson->SetBusyRunner(busyStep);

  std::string programFolder = FProgramFolder;
  if (programFolder.empty())
    programFolder = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  programFolder = WithTrailingSeparator(std::move(programFolder));
  // An installed program's folder is the system's binary folder: the first start then shows the
  // installed sample archives instead of two folders that do not exist.
  // Where those are missing too, the design's folders stand, beside the program.
  if (!HoldsDefaultFolders(programFolder)) {
    const std::string samples = FSamplesFolder.empty() ? std::string(PAIRLOOM_SAMPLES_FOLDER)
                                                       : WithTrailingSeparator(FSamplesFolder);
    if (HoldsDefaultFolders(samples)) programFolder = samples;
  }

  fmMasterPerson->SetPersonName(QStringToCp1251(QStringLiteral("Ведущий")));
  fmMasterPerson->SetDirectory(programFolder + "Master/");
  fmSlavePerson->SetPersonName(QStringToCp1251(QStringLiteral("Ведомый")));
  fmSlavePerson->SetDirectory(programFolder + "Slave/");
  UpdateControls();
}

void TfmMain::FormResize(QObject*) {
  const int w = (width() - 24) / 2;
  gbMaster->resize(w, gbMaster->height());
  gbSlave->setGeometry(gbMaster->width() + 16, gbSlave->y(), gbMaster->width(), gbSlave->height());
}

// While busy, or while a question is open, nothing closes and nothing is asked.
// The question about the edits is never asked inside the close request itself: Qt takes a
// window that is in the middle of closing as closed, so a second request meanwhile (the close
// box while Exit's question is open) would end the program without a word, the edits lost.
// The request is refused, and the question asked once it is over; what the answer allows
// closes the window anew.
void TfmMain::FormCloseQuery(QObject*, bool& CanClose) {
  if (FBusy || FAsking) {
    CanClose = false;
    return;
  }
  if (FEditsGivenUp || !meResult->IsModified()) {
    CanClose = true;
    return;
  }
  CanClose = false;
  if (FCloseAsked) return;
  FCloseAsked = true;
  QTimer::singleShot(0, this, [this] {
    FCloseAsked = false;
    RunHandler([this] {
      if (FBusy || FAsking || !EditsMayGo()) return;
      FEditsGivenUp = true;
      const auto once = qScopeGuard([this] { FEditsGivenUp = false; });
      close();
    });
  });
}

void TfmMain::FormSessionEnd(QObject*, const std::function<bool()>& AllowsInteraction,
                             bool& CanEnd) {
  if (FBusy || FAsking) {
    CanEnd = false;
    return;
  }
  if (!meResult->IsModified()) {
    CanEnd = true;
    return;
  }
  CanEnd = AllowsInteraction() && EditsMayGo();
  // A close that follows the session's end does not ask again about what was answered.
  if (CanEnd) meResult->SetModified(false);
}

bool TfmMain::EditsMayGo() {
  if (!meResult->IsModified()) return true;
  FAsking = true;
  const auto asked = qScopeGuard([this] { FAsking = false; });
  switch (
      AskAboutUnsavedText(this, QStringLiteral("Текст результата изменён. Сохранить изменения?"))) {
    case UnsavedTextAnswer::Save:
      return SaveResult();
    case UnsavedTextAnswer::Discard:
      return true;
    case UnsavedTextAnswer::Cancel:
      break;
  }
  return false;
}

bool TfmMain::SaveResult() {
  const FocusReturn focusReturn;
  // The write runs beside the event loop, so that a slow disk or a FIFO never freezes the
  // window; one whose reader takes nothing for a while fails instead of holding the window busy.
  // The view is read-only while busy: what was written is what it shows.
  const SaveWaiting waiting{[this] { FPump.Drain(); }, kSaveStallLimit};
  const bool saved = SaveTranscript(
      *sdTextFile, *meResult, [this](bool value) { SetBusy(value); }, waiting);
  if (saved) meResult->SetModified(false);
  return saved;
}

void TfmMain::FormActivate(QObject*) { UpdateControls(); }

void TfmMain::bnExitClick(QObject*) { close(); }

// A command lets events through with every button disabled; the busy test keeps any other
// caller from starting a second command inside the first.
void TfmMain::bnProcessClick(QObject*) {
  if (FBusy || FAsking) return;
  if (meResult->IsModified()) {
    FAsking = true;
    const auto asked = qScopeGuard([this] { FAsking = false; });
    if (!AskToReplaceText(
            this, QStringLiteral("Текст результата изменён. Заменить его новым результатом?"),
            QStringLiteral("Заменить")))
      return;
  }
  if (fmMasterPerson->Export() || fmSlavePerson->Export()) {
    ProcessExports();
    return;
  }
  const FocusReturn focusReturn;
  // The view is laid out once, at the end of the run, with whatever lines it got; still busy
  // then, so that input made meanwhile is dropped too.
  TMemo::GatherLines gather(*meResult);
  // Between two messages of the run, the window gets its events a few times a second.
  PumpingProgress progress(*gaProgress, FPump);
  BuildTranscript(*fmMasterPerson, *fmSlavePerson, *meResult, progress,
                  [this, &gather](bool value) {
                    if (!value) {
                      gather.End();
                      // What the run wrote costs nothing to make again.
                      meResult->SetModified(false);
                    }
                    SetBusy(value);
                  });
}

void TfmMain::ProcessExports() {
  const FocusReturn focusReturn;
  PumpingProgress progress(*gaProgress, FPump);
  // Busy from the first byte read to the last line shown; the builder's own busy scope nests in
  // it, and a failure before the builder leaves the view as it was.
  SetBusy(true);
  const auto idle = qScopeGuard([this] {
    if (FBusy) SetBusy(false);
  });
  ParticipantContent leadContent = ContentOf(*fmMasterPerson, Side::kLead, progress);
  ParticipantContent followerContent = ContentOf(*fmSlavePerson, Side::kFollower, progress);
  PairingFigures pairing;
  RunMessages messages = AssembleRun(std::move(leadContent), std::move(followerContent),
                                     TimeZone::System(), kDefaultMatchWindow, pairing);
  // Every character of an export reaches the view: its lines are UTF-8 for this run.
  meResult->SetUtf8Lines(true);
  const auto cp1251Again = qScopeGuard([this] { meResult->SetUtf8Lines(false); });
  TMemo::GatherLines gather(*meResult);
  const Utf8NamedPanel lead(*fmMasterPerson), follower(*fmSlavePerson);
  BuildTranscript(lead, follower, std::move(messages), *meResult, progress,
                  [this, &gather](bool value) {
                    if (!value) {
                      gather.End();
                      meResult->SetModified(false);
                    }
                    SetBusy(value);
                  });
}

bool TfmMain::RunBusyStep(const std::function<void(ProgressSink&)>& step) {
  if (FBusy || FAsking) return false;
  const FocusReturn focusReturn;
  PumpingProgress progress(*gaProgress, FPump);
  SetBusy(true);
  const auto idle = qScopeGuard([this] { SetBusy(false); });
  step(progress);
  return true;
}

void TfmMain::bnSaveClick(QObject*) {
  if (FBusy || FAsking) return;
  SaveResult();
}

void TfmMain::UpdateControls() {
  // Left to right, stopping at the first false term: no folder is looked at for an empty
  // name, and the follower's not when the lead's fails.
  // An export is ready when the panel sees no problem with it (a conversation with messages
  // chosen); a folder when it holds message files.
  const auto ready = [](const TfmPerson* panel) {
    return panel->Export() ? panel->SourceProblem().isEmpty() : HasTextFiles(panel->Directory());
  };
  fmMasterPerson->UpdateSourceLine();
  fmSlavePerson->UpdateSourceLine();
  bnProcess->setEnabled(!fmMasterPerson->PersonName().empty() &&
                        !fmSlavePerson->PersonName().empty() && ready(fmMasterPerson) &&
                        ready(fmSlavePerson) && !FBusy);
  bnSave->setEnabled(meResult->LineCount() > 0 && !FBusy);
  bnExit->setEnabled(!FBusy);
  SetControlsEnabled(gbMaster, !FBusy);
  SetControlsEnabled(gbSlave, !FBusy);
  meResult->setReadOnly(FBusy);
}

void TfmMain::SetBusy(bool Value) {
  // What the user did during the command arrives now, while every input is still disabled.
  if (!Value && FBusy) FPump.Drain();
  FBusy = Value;
  UpdateControls();
  // The window shows as busy at once, not only when a long folder scan is over.
  if (Value) FPump.Start();
}

// Follows the children on screen, each switched by itself, so that labels and browse buttons
// show as disabled too.
void TfmMain::SetControlsEnabled(QWidget* Control, bool Value) {
  if (Control == nullptr) return;
  Control->setEnabled(Value);
  for (QObject* child : Control->children())
    if (child->isWidgetType()) SetControlsEnabled(static_cast<QWidget*>(child), Value);
}

}  // namespace pairloom
