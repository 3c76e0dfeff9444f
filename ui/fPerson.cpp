// SPDX-License-Identifier: GPL-3.0-or-later
// The participant panel: its design, its properties, the source browse and drops, and the
// choice of an export's conversation.
#include "ui/fPerson.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <limits>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/OsServices.h"
#include "exports/PhoneNumbers.h"
#include "ui/controls/Anchors.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/ErrorBox.h"
#include "ui/controls/FailureWords.h"
#include "ui/controls/FolderDialog.h"
#include "ui/controls/Fonts.h"
#include "ui/controls/PasswordDialog.h"
#include "ui/fConversation.h"

namespace pairloom {
namespace {

// The label stands at the top of its edit's row, as high as the edit and with its text centred
// as the edit centres its own, so that both texts share one baseline. (A label only as high as
// its caption puts its text at the row's top, a few pixels above the edit's.) The edit rounds
// a half pixel of its centring downwards; the top margin does the same for the label.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int rowHeight) {
  auto* label = new QLabel(caption, parent);
  QFont font = DesignFont();
  font.setBold(true);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setContentsMargins(0, 1, 0, 0);
  label->move(left, top);
  label->adjustSize();  // as wide as its caption
  label->resize(label->width(), rowHeight);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QRect& geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(geometry);
  edit->setMaxLength(std::numeric_limits<int>::max());  // no limit of our own
  return edit;
}

// The panel's design height, and its height with the source line under the folder edit.
constexpr int kDesignHeight = 61;
constexpr int kWithSourceLine = 68;

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

std::string FileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

// What a typed path is, as far as its content tells: an export (a file, or a folder that is a
// phone's backup), a file of another kind, or whatever the folder rule makes of it.
struct TypedSource {
  bool isExport = false;
  SourceKind kind = SourceKind::kFolder;
  QString problem;
};

TypedSource LookAtTyped(const QString& text) {
  TypedSource typed;
  if (text.isEmpty()) return typed;
  const QFileInfo info(text);
  if (!info.exists()) return typed;
  if (info.isDir()) {
    // Told apart at a glance (a folder of message files at its first one), as this runs at
    // every keystroke.
    if (DetectSource(FileName(text)).kind == SourceKind::kIphoneBackup) {
      typed.isExport = true;
      typed.kind = SourceKind::kIphoneBackup;
    }
    return typed;
  }
  typed.isExport = true;
  const DetectedSource detected = DetectSource(FileName(text));
  typed.kind = detected.kind;
  if (detected.error != 0)
    typed.problem = QStringLiteral("Файл не читается: ") +
                    QString::fromLocal8Bit(SysErrorMessage(detected.error).c_str());
  else if (detected.kind == SourceKind::kUnrecognised || detected.kind == SourceKind::kFolder)
    typed.problem = QStringLiteral("Это не экспорт переписки, который читает Pairloom");
  return typed;
}

// Words that follow a colon: their first letter small, unless the word is all capitals.
QString AfterColon(QString words) {
  if (words.size() > 1 && words[0].isUpper() && !words[1].isUpper()) words[0] = words[0].toLower();
  return words;
}

std::size_t MessagesOf(const PanelExport& e) {
  if (e.contents.choosing != ChoiceKind::kAuthor) return e.contents.choices[e.chosen].messages;
  std::size_t all = 0;
  for (const ExportChoice& c : e.contents.choices) all += c.messages;
  return all;
}

// The other author of a two-author chat; the choice itself when there is none.
std::size_t OtherAuthor(const PanelExport& e) {
  for (std::size_t i = 0; i < e.contents.choices.size(); ++i)
    if (i != e.chosen) return i;
  return e.chosen;
}

}  // namespace

TfmPerson::TfmPerson(QWidget* parent) : QWidget(parent) {
  resize(215, 61);  // the design size; the children's anchors are taken against it

  // Created in tab order: the name edit first, then the folder edit.
  laName = MakeLabel(this, QStringLiteral("Имя:"), 8, 8, 21);
  edName = MakeEdit(this, QRect(64, 8, 143, 21));
  laDirectory = MakeLabel(this, QStringLiteral("Каталог:"), 8, 32, 21);
  edDirectory = MakeEdit(this, QRect(64, 32, 121, 21));
  sbDirectory = new QToolButton(this);
  sbDirectory->setText(QStringLiteral("..."));
  sbDirectory->setGeometry(185, 32, 22, 21);
  sbDirectory->setFocusPolicy(Qt::NoFocus);
  laSource = new QLabel(this);
  laSource->setTextFormat(Qt::PlainText);
  laSource->setGeometry(64, 53, 143, 14);
  laSource->hide();
  laSource->installEventFilter(this);
  edDirectory->installEventFilter(this);
  laName->setBuddy(edName);
  laDirectory->setBuddy(edDirectory);
  setTabOrder(edName, edDirectory);

  SetAnchors(laName, Anchor::Left | Anchor::Top);
  SetAnchors(laDirectory, Anchor::Left | Anchor::Top);
  SetAnchors(edName, Anchor::Left | Anchor::Top | Anchor::Right);
  SetAnchors(edDirectory, Anchor::Left | Anchor::Top | Anchor::Right);
  SetAnchors(sbDirectory, Anchor::Top | Anchor::Right);
  SetAnchors(laSource, Anchor::Left | Anchor::Top | Anchor::Right);
  setAcceptDrops(true);

  // textChanged fires for the program's changes too, and only when the text really differs.
  connect(edName, &QLineEdit::textChanged, this,
          [this] { RunHandler([this] { edChange(edName); }); });
  connect(edDirectory, &QLineEdit::textChanged, this, [this] {
    RunHandler([this] {
      if (!FSettingSource) TypedSourceChanged();
      edChange(edDirectory);
    });
  });
  // Only the user's typing makes the name the user's own.
  connect(edName, &QLineEdit::textEdited, this, [this] { FNameTyped = true; });
  // A typed or pasted export is listed once the user leaves the edit; the dialog opens after
  // the focus change is over.
  connect(edDirectory, &QLineEdit::editingFinished, this, [this] {
    if (!FPendingExport) return;
    QTimer::singleShot(0, this, [this] {
      RunHandler([this] {
        if (FPendingExport && isEnabled()) ChooseSource(edDirectory->text());
      });
    });
  });
  connect(sbDirectory, &QToolButton::clicked, this,
          [this] { RunHandler([this] { sbDirectoryClick(sbDirectory); }); });
}

std::string TfmPerson::PersonName() const { return QStringToCp1251(edName->text()); }

std::string TfmPerson::PersonNameUtf8() const { return edName->text().toStdString(); }

std::string TfmPerson::Directory() const {
  return WithTrailingSeparator(QFile::encodeName(edDirectory->text()).toStdString());
}

void TfmPerson::SetPersonName(const std::string& name) { edName->setText(Cp1251ToQString(name)); }

void TfmPerson::SetDirectory(const std::string& directory) {
  edDirectory->setText(QFile::decodeName(QByteArray::fromStdString(directory)));
  FSourceChosen = false;  // the program's, not the user's
}

void TfmPerson::SetPartner(TfmPerson* partner, Side side) {
  FPartner = partner;
  FSide = side;
}

QString TfmPerson::SourceProblem() const {
  if (!FProblem.isEmpty()) return FProblem;
  if (!FExport) return FolderProblem();
  if (FExport->otherSide) {
    const bool partnerHoldsIt = FPartner != nullptr && FPartner->FExport &&
                                !FPartner->FExport->otherSide &&
                                FPartner->FExport->path == FExport->path;
    if (!partnerHoldsIt) return QStringLiteral("Экспорт другого участника больше не выбран");
  }
  if (MessagesOf(*FExport) == 0) return QStringLiteral("В переписке нет сообщений");
  return QString();
}

QString TfmPerson::FolderProblem() const {
  const std::string folder = Directory();
  struct stat info;
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return QString();
  // Opened, not listed: the controls are recomputed at every keystroke, and the quick test for
  // text files lists it already.
  DIR* const opened = opendir(folder.c_str());
  if (opened != nullptr) {
    closedir(opened);
    return QString();
  }
  const int error = errno;
  return QStringLiteral("Каталог не читается: ") +
         AfterColon(QString::fromLocal8Bit(SysErrorMessage(error).c_str()));
}

void TfmPerson::ExportFailedAtProcess(const EExportError& failure) {
  if (!FExport || FExport->otherSide) return;
  FProblem = QStringLiteral("Обработка не удалась: ") +
             AfterColon(ExportFailureWords(failure, FileNamed::kNo));
  // No change of the edit's text to report: the run's end recomputes the window's commands.
  UpdateSourceLine();
}

void TfmPerson::TypedSourceChanged() {
  FExport.reset();
  FSourceChosen = true;
  const TypedSource typed = LookAtTyped(edDirectory->text());
  FPendingExport = typed.isExport && typed.problem.isEmpty();
  FProblem = FPendingExport ? QStringLiteral("Переписка не выбрана: нажмите «...»") : typed.problem;
  UpdateSourceLine();
}

void TfmPerson::ShowExport(const std::string& path) {
  FSettingSource = true;
  edDirectory->setText(QFile::decodeName(QByteArray::fromStdString(path)));
  FSettingSource = false;
  FPendingExport = false;
  FProblem.clear();
  UpdateSourceLine();
  DoChange(edDirectory);
}

void TfmPerson::UpdateSourceLine() {
  // While an export is read, the line says so: nothing is chosen or wrong yet.
  QString text = FListing.isEmpty() ? SourceProblem() : QString();
  const bool problem = !text.isEmpty();
  if (!FListing.isEmpty())
    text = QStringLiteral("Читается экспорт ") + FListing + QStringLiteral("…");
  if (!problem && FExport) {
    const ExportChoice& c = FExport->contents.choices[FExport->chosen];
    // The count first: a long name or number is what the line's end cuts; the tooltip is whole.
    const auto count = [](std::size_t messages) {
      return QStringLiteral(" (") + QString::number(messages) + QStringLiteral("): ");
    };
    if (FExport->contents.choosing == ChoiceKind::kAuthor) {
      // The author's own messages, the number the chooser showed on the author's row.
      const std::size_t other = OtherAuthor(*FExport);
      if (FExport->otherSide && other == FExport->chosen)
        // A chat of one author: this side wrote nothing in it.
        text = QStringLiteral("Другая сторона чата") + count(0) +
               QStringLiteral("в чате пишет только ") + Utf8(c.name);
      else
        text =
            QStringLiteral("Автор чата") +
            count(
                FExport->contents.choices[FExport->otherSide ? other : FExport->chosen].messages) +
            Utf8(FExport->contents.choices[FExport->otherSide ? other : FExport->chosen].name);
    } else {
      text = (FExport->otherSide ? QStringLiteral("Другая сторона") : QStringLiteral("Переписка")) +
             count(MessagesOf(*FExport)) +
             Utf8(c.name.empty() ? c.number : c.name + " " + c.number);
    }
  }
  const bool shown = !text.isEmpty();
  FSourceText = text;
  ElideSourceLine();
  // The region the numbers were read in, where it is not the desktop's: a national spelling
  // then joins the conversation of the export's country.
  QString tip = text;
  if (!problem && FExport && FExport->contents.numbersRegion.TellsUser(RegionFromLocale()))
    tip += QStringLiteral("\nНомера без кода страны прочитаны как номера ") +
           Utf8(FExport->contents.numbersRegion.region) +
           QStringLiteral(": этой страны большинство номеров экспорта");
  // No country known at all: a national spelling stays apart from its international one.
  if (!problem && FExport && FExport->contents.numbersRegion.from == RegionFrom::kNone &&
      IsBackupKind(FExport->contents.kind) &&
      std::any_of(FExport->contents.choices.begin(), FExport->contents.choices.end(),
                  [](const ExportChoice& choice) { return IsNationalSpelling(choice.key); }))
    tip += QStringLiteral(
        "\nНомера без кода страны оставлены как написаны: ни номера экспорта, ни язык системы не "
        "называют страну, так что такой номер не соединяется с тем же номером с кодом страны; "
        "страну задаёт pairloom-merge --region=CC");
  laSource->setToolTip(tip);
  // The edit's hint names its key too.
  const QString key =
      FExport && !FExport->otherSide ? QStringLiteral("Alt+↓ или F4 — выбрать переписку заново")
      : FPendingExport ? QStringLiteral("Alt+↓ или F4 — выбрать переписку")
                       : QStringLiteral("Alt+↓ или F4 — выбрать каталог или экспорт");
  edDirectory->setToolTip(tip.isEmpty() ? key : tip + QLatin1Char('\n') + key);
  // A reason is dark red while enabled; the disabled look stays the platform's.
  QPalette palette = this->palette();
  if (problem)
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      palette.setColor(group, QPalette::WindowText, QColor(Qt::darkRed));
  laSource->setPalette(palette);
  laSource->setVisible(shown);
  // The folder case keeps the design's size; the line needs a few pixels more, kept on resize.
  const int height = shown ? kWithSourceLine : kDesignHeight;
  if (this->height() != height && parentWidget() != nullptr) {
    resize(width(), height);
    SetAnchors(this, Anchor::Left | Anchor::Top | Anchor::Right);
  }
}

void TfmPerson::ElideSourceLine() {
  // Whole characters only, a pair of surrogates never split; the tooltip holds the whole text.
  laSource->setText(
      laSource->fontMetrics().elidedText(FSourceText, Qt::ElideRight, laSource->width()));
}

bool TfmPerson::eventFilter(QObject* watched, QEvent* event) {
  if (watched == laSource && event->type() == QEvent::Resize) ElideSourceLine();
  // "..." takes no focus by design; the folder edit opens what it opens by a key, as a combo
  // box opens its list.
  if (watched == edDirectory && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Down && modifiers == Qt::AltModifier) ||
        (key->key() == Qt::Key_F4 && modifiers == Qt::NoModifier)) {
      // After the key's own event, as after a drop.
      QTimer::singleShot(0, this, [this] {
        RunHandler([this] {
          if (isEnabled()) edDirectoryChooseKey(edDirectory);
        });
      });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TfmPerson::ChooseSource(const QString& path) {
  const TypedSource typed = LookAtTyped(path);
  if (!typed.isExport || !typed.problem.isEmpty()) {
    // The edit shows it, the line says why it can't be used. A typed export gone or unreadable
    // since it was typed is looked at afresh: the same text set again changes nothing.
    if (edDirectory->text() == path && (FPendingExport || !FProblem.isEmpty())) {
      TypedSourceChanged();
      DoChange(edDirectory);
    } else {
      edDirectory->setText(path);
    }
    return;
  }
  ChooseExport(FileName(path), typed.kind);
}

void TfmPerson::ChooseExport(const std::string& path, SourceKind kind) {
  if (!FBusyRunner) return;
  std::optional<ExportContents> contents;
  QString failure;
  FListing = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
  // An encrypted backup is listed a first time without a password, which names the backup for
  // the question; then again, each time with the password the user gave, until it opens the
  // backup or the user cancels. The keys, once derived, stay with the export.
  std::shared_ptr<BackupSecrets> secrets;
  auto password = std::make_shared<SecretBytes>();
  auto description = std::make_shared<std::string>();
  // The gauge of the busy step running, for the key derivation's rounds.
  auto rounds = std::make_shared<ParseProgress>();
  QString noPassword;
  bool ran = false;
  for (;;) {
    secrets = std::make_shared<BackupSecrets>(
        [password, description](const std::string&, const std::string& backup) {
          *description = backup;
          return std::move(*password);
        },
        [rounds](std::uint64_t done, std::uint64_t total) {
          if (*rounds) (*rounds)(done, total);
        });
    bool needsPassword = false;
    bool wrongPassword = false;
    ran = FBusyRunner([&](ProgressSink& progress) {
      const auto listed = qScopeGuard([this] { FListing.clear(); });
      BytesProgress derivation(progress, 0);
      *rounds = derivation.Callback();
      const auto unhooked = qScopeGuard([&rounds] { *rounds = nullptr; });
      try {
        // The export's own region, else the locale's, as the console chooses it.
        contents = ListExportContents(path, kind, std::string(), progress, secrets.get());
      } catch (const EBackupPasswordNeeded& e) {
        needsPassword = true;
        noPassword = ExportFailureWords(e, FileNamed::kNo);
      } catch (const EWrongBackupPassword&) {
        wrongPassword = true;
      } catch (const EExportError& e) {
        failure = ExportFailureWords(e, FileNamed::kNo);
      }
    });
    *password = SecretBytes();  // wiped, were it not taken
    if (!ran || (!needsPassword && !wrongPassword)) break;
    // The listing over, the line shows the source as it was while the question is up.
    FListing.clear();
    UpdateSourceLine();
    if (!AskBackupPassword(window(), Utf8(*description), wrongPassword, *password)) {
      failure = noPassword;
      break;
    }
    FListing = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
  }
  if (contents) secrets->ForgetFiles();
  FListing.clear();
  UpdateSourceLine();
  if (!ran) return;
  // Nothing to choose from: no list without a word, the line says why instead.
  if (contents && std::none_of(contents->choices.begin(), contents->choices.end(),
                               [](const ExportChoice& c) { return c.messages > c.undated; })) {
    failure = QStringLiteral("Нет сообщений, которые можно взять");
    // The reader's own words are the console's English: here only how many, and where to see
    // them.
    if (!contents->problems.empty())
      failure += QStringLiteral(": записей с ошибками — ") +
                 QString::number(contents->problems.size()) +
                 QStringLiteral("; их перечисляет pairloom-merge --check ФАЙЛ");
    contents.reset();
  }
  if (!contents) {
    FSettingSource = true;
    edDirectory->setText(QFile::decodeName(QByteArray::fromStdString(path)));
    FSettingSource = false;
    FExport.reset();
    FPendingExport = false;
    FSourceChosen = true;
    FProblem = failure;
    UpdateSourceLine();
    DoChange(edDirectory);
    return;
  }
  std::size_t chosen = 0;
  // Cancelled: the panel stays as it was.
  if (!ChooseExportEntry(window(), *contents, TimeZone::System(), ChooserName(), chosen)) return;
  // Only a backup folder's secrets can hold keys.
  TakeChoice(PanelExport{path, std::move(*contents), chosen, false,
                         kind == SourceKind::kIphoneBackup ? std::move(secrets) : nullptr});
}

void TfmPerson::TakeChoice(PanelExport taken) {
  const std::string path = taken.path;
  const std::size_t chosen = taken.chosen;
  const ExportChoice& choice = taken.contents.choices[chosen];
  // The names the listing tells: a chat's two authors, a backup's or a chat's contact.
  std::string ownName, otherName;
  if (taken.contents.choosing == ChoiceKind::kAuthor) {
    ownName = choice.name;
    const std::size_t other = OtherAuthor(taken);
    if (other != chosen) otherName = taken.contents.choices[other].name;
  } else {
    otherName = choice.name;
    // An iPhone's database knows no contacts: the other side is the number it writes to.
    if (otherName.empty() && (taken.contents.kind == SourceKind::kMessagesDatabase ||
                              taken.contents.kind == SourceKind::kIphoneBackup))
      otherName = choice.number;
  }
  FExport = taken;
  FSourceChosen = true;
  if (!ownName.empty() && !FNameTyped) edName->setText(Utf8(ownName));
  ShowExport(path);
  if (FPartner != nullptr &&
      (!FPartner->FSourceChosen || (FPartner->FExport && FPartner->FExport->otherSide)))
    FPartner->TakeOtherSide(*FExport, otherName);
}

QString TfmPerson::ChooserName() const {
  if (!edName->text().isEmpty()) return edName->text();
  return FSide == Side::kLead ? QStringLiteral("Ведущий") : QStringLiteral("Ведомый");
}

void TfmPerson::TakeOtherSide(const PanelExport& partners, const std::string& name) {
  FExport = partners;
  FExport->otherSide = true;
  FSourceChosen = false;
  if (!name.empty() && !FNameTyped) edName->setText(Utf8(name));
  ShowExport(partners.path);
}

void TfmPerson::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (isEnabled() && urls.size() == 1 && urls.first().isLocalFile()) event->acceptProposedAction();
}

void TfmPerson::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!isEnabled() || urls.size() != 1 || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  const QString path = urls.first().toLocalFile();
  // The drop's own event ends before a dialog opens.
  QTimer::singleShot(0, this, [this, path] { RunHandler([this, path] { ChooseSource(path); }); });
}

void TfmPerson::DoChange(QObject* Sender) {
  if (FOnChange) FOnChange(Sender);
}

void TfmPerson::edChange(QObject* Sender) { DoChange(Sender); }

void TfmPerson::edDirectoryChooseKey(QObject*) {
  // The panel's own export: its listing is kept, and the chooser opens on it again.
  if (FExport && !FExport->otherSide) {
    std::size_t chosen = FExport->chosen;
    if (!ChooseExportEntry(window(), FExport->contents, TimeZone::System(), ChooserName(), chosen))
      return;
    PanelExport taken = *FExport;
    taken.chosen = chosen;
    TakeChoice(std::move(taken));
    return;
  }
  sbDirectoryClick(sbDirectory);
}

void TfmPerson::sbDirectoryClick(QObject*) {
  // A typed export still to be listed: its conversation is what is asked for.
  if (FPendingExport) {
    const TypedSource typed = LookAtTyped(edDirectory->text());
    if (typed.isExport && typed.problem.isEmpty()) {
      ChooseSource(edDirectory->text());
      return;
    }
    // Gone or unreadable since it was typed: the line says so, and a folder may be chosen.
    TypedSourceChanged();
    DoChange(edDirectory);
  }
  QString chosen;
  if (ChooseFolder(window(), QStringLiteral("Выбарите каталог с текстовыми файлами:"),
                   edDirectory->text(), chosen)) {
    ChooseSource(chosen);
  }
}

}  // namespace pairloom
