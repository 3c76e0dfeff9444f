// SPDX-License-Identifier: GPL-3.0-or-later
// An iPhone's backup folder in a panel of the real window, as an export: typed, dropped or
// chosen in the folder dialog, listed, its conversation chosen, the other panel given the other
// side by its number; a folder it can't take says why in Russian without asking; Process merges
// it with the other phone's SMS backup; the Save refuses any file of the backup. The bare
// database, a file, is taken as any export file, also chosen by its type in the file dialog.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <string>

#include "tests/support/MessagesDatabaseFixture.h"
#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "tests/ui/WindowHelpers.h"
#include "ui/controls/Memo.h"
#include "ui/controls/PasswordDialog.h"
#include "ui/fConversation.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

using test::AsChooser;
using test::OnChooser;
using test::Show;

// 2008-03-05 07:00 UTC and on: the same day in any zone's wall clock but the farthest ones.
constexpr long long kT0 = 1204700400;  // seconds

// Anna's iPhone: her conversation with Boris (+7 912 345-67-89) over SMS and iMessage, and
// another with +7 926 123-45-67.
testing::MessagesFixture AnnasPhone() {
  testing::MessagesFixture phone;
  phone.handles = {
      {1, "+79123456789", "SMS"}, {2, "+79123456789", "iMessage"}, {3, "+79261234567", "SMS"}};
  phone.chats = {{10, {1}, 45}, {11, {2}, 45}, {12, {3}, 45}};
  phone.messages = {
      {.id = 1, .chat = 10, .fromMe = true, .unixSeconds = kT0, .text = "Still awake?"},
      {.id = 2,
       .chat = 11,
       .handle = 2,
       .unixSeconds = kT0 + 15 * 60,
       .attributedBody = testing::AttributedBody("Yes \xF0\x9F\x98\x80")},
      {.id = 3, .chat = 12, .handle = 3, .unixSeconds = kT0 + 20 * 60, .text = "Other talk"},
  };
  return phone;
}

std::string Sms(const std::string& address, long long ms, int type, const std::string& body) {
  return "  <sms protocol=\"0\" address=\"" + address + "\" date=\"" + std::to_string(ms) +
         "\" type=\"" + std::to_string(type) + "\" body=\"" + body +
         "\" contact_name=\"Anna\" date_sent=\"0\" />\n";
}

// Boris's phone backs up the same conversation from his side, with one message Anna's phone
// never got.
QByteArray BorisPhone() {
  return QByteArray::fromStdString(
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"3\">\n" +
      Sms("+79001234567", kT0 * 1000 + 5000, 1, "Still awake?") +
      Sms("+79001234567", kT0 * 1000 + 15 * 60000, 2, "Yes &#55357;&#56832;") +
      Sms("+79001234567", kT0 * 1000 + 17 * 60000, 2, "Lost on Anna's phone") + "</smses>\n");
}

struct Fixture {
  Fixture() {
    test::WriteMessages(Path(QStringLiteral("Master")), 2);
    test::WriteMessages(Path(QStringLiteral("Slave")), 2);
    test::WriteFile(Path(QStringLiteral("boris.xml")), BorisPhone());
    testing::WriteIphoneBackup(Bytes(QStringLiteral("backups/00008030-001A")), AnnasPhone());
    testing::WriteMessagesDatabase(Bytes(QStringLiteral("sms.db")), AnnasPhone());
  }
  QTemporaryDir dir;
  QString Path(const QString& sub = QString()) const { return dir.path() + QLatin1Char('/') + sub; }
  std::string Bytes(const QString& sub = QString()) const {
    return QFile::encodeName(Path(sub)).toStdString();
  }
  QString Backup() const { return Path(QStringLiteral("backups/00008030-001A")); }
};

QStringList RowNames(const TfmConversation* dialog) {
  QStringList names;
  for (int i = 0; i < dialog->lvChoices->topLevelItemCount(); ++i)
    if (!dialog->lvChoices->topLevelItem(i)->isHidden())
      names << dialog->lvChoices->topLevelItem(i)->text(1);
  return names;
}

bool DropOn(TfmPerson* panel, const QString& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  const QPoint at = panel->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &drop);
  return drop.isAccepted();
}

// How a folder reaches the panel, as the user gives it.
enum class Given { kTyped, kDropped, kChosenInTheDialog, kChosenAsADatabaseFile };

void Give(TfmPerson* panel, Given given, const QString& path) {
  switch (given) {
    case Given::kTyped:
      // Listed once the user leaves the edit.
      panel->edDirectory->setFocus();
      panel->edDirectory->selectAll();
      test::TypeText(panel->edDirectory, path);
      QTest::keyClick(panel->edDirectory, Qt::Key_Tab);
      break;
    case Given::kDropped:
      QVERIFY(DropOn(panel, path));
      break;
    case Given::kChosenInTheDialog:
      test::OnNextModal<QFileDialog>([path](QFileDialog* dialog) {
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(path);
        QPushButton* choose = nullptr;
        QTRY_VERIFY((choose = dialog->findChild<QDialogButtonBox*>()->button(
                         QDialogButtonBox::Open)) != nullptr &&
                    choose->isEnabled());
        choose->click();
      });
      QTest::mouseClick(panel->sbDirectory, Qt::LeftButton);
      break;
    case Given::kChosenAsADatabaseFile:
      // The folder dialog turned to a file, its type the database's.
      test::OnNextModal<QFileDialog>([path](QFileDialog* dialog) {
        auto* exportFile = dialog->findChild<QPushButton*>(QStringLiteral("exportFileButton"));
        QVERIFY(exportFile != nullptr);
        exportFile->click();
        test::ChooseFileType(
            dialog, QStringLiteral("База сообщений iPhone (sms.db chat.db *.db *.sqlite)"));
        test::EnterName(dialog, path);
        test::PressAccept(dialog);
      });
      QTest::mouseClick(panel->sbDirectory, Qt::LeftButton);
      break;
  }
}

constexpr char kPassword[] = "sesame \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";

// Anna's backup, encrypted with kPassword.
QString WriteEncryptedBackup(const Fixture& fixture) {
  const QString folder = fixture.Path(QStringLiteral("encrypted/00008030-001A"));
  testing::WriteIphoneBackup(QFile::encodeName(folder).toStdString(), AnnasPhone(),
                             {.encrypted = true, .password = kPassword});
  return folder;
}

// What one password dialog showed.
struct PasswordAsked {
  QString backup;
  bool saidWrong = false;
  bool hidden = false;  // typed characters not shown
  bool wipedOnClose = false;
};

// Answers the next password dialogs in turn: each answer typed and OK clicked, an empty one
// cancelled. What each showed goes to `asked`.
void AnswerPasswords(QStringList answers, std::shared_ptr<QList<PasswordAsked>> asked) {
  if (answers.isEmpty()) return;
  const QString answer = answers.takeFirst();
  test::OnNextModal<PasswordDialog>([answer, answers, asked](PasswordDialog* dialog) {
    PasswordAsked seen;
    seen.backup = dialog->laBackup->text();
    seen.saidWrong = !dialog->laWrong->isHidden();
    seen.hidden = dialog->edPassword->echoMode() == QLineEdit::Password;
    AnswerPasswords(answers, asked);  // the next one watched for before this one closes
    if (answer.isEmpty()) {
      dialog->buttons->button(QDialogButtonBox::Cancel)->click();
    } else {
      test::TypeText(dialog->edPassword, answer);
      dialog->buttons->button(QDialogButtonBox::Ok)->click();
    }
    seen.wipedOnClose = dialog->edPassword->text().isEmpty();
    asked->append(seen);
  });
}

}  // namespace

class IphoneSourceTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  // However the folder is given, the backup is listed and its conversations offered, most
  // messages first; the one chosen is the panel's, and the other panel gets its other side,
  // named by its number, as the database knows no contacts. A folder holding the one backup is
  // taken as that backup; the bare database, a file, as any export file.
  void backupFolderBecomesTheExport_data() {
    QTest::addColumn<int>("given");
    QTest::addColumn<QString>("folder");  // below the fixture's folder
    QTest::newRow("typed") << static_cast<int>(Given::kTyped)
                           << QStringLiteral("backups/00008030-001A");
    QTest::newRow("dropped") << static_cast<int>(Given::kDropped)
                             << QStringLiteral("backups/00008030-001A");
    QTest::newRow("chosen in the folder dialog")
        << static_cast<int>(Given::kChosenInTheDialog) << QStringLiteral("backups/00008030-001A");
    QTest::newRow("a folder of one backup, dropped")
        << static_cast<int>(Given::kDropped) << QStringLiteral("backups");
    QTest::newRow("the bare database, typed")
        << static_cast<int>(Given::kTyped) << QStringLiteral("sms.db");
    QTest::newRow("the bare database, chosen by its type")
        << static_cast<int>(Given::kChosenAsADatabaseFile) << QStringLiteral("sms.db");
  }
  void backupFolderBecomesTheExport() {
    QFETCH(int, given);
    QFETCH(QString, folder);
    Fixture fixture;
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    QStringList rows;
    OnChooser([&](TfmConversation* c) {
      rows = RowNames(c);
      test::TypeText(c->edFilter, QStringLiteral("912"));
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    Give(w.fmMasterPerson, static_cast<Given>(given), fixture.Path(folder));
    QTRY_VERIFY_WITH_TIMEOUT(w.fmMasterPerson->Export().has_value(), 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char('\n'))));
    QCOMPARE(rows,
             (QStringList{QStringLiteral("+7 912 345-67-89"), QStringLiteral("+7 926 123-45-67")}));
    const PanelExport& lead = *w.fmMasterPerson->Export();
    QCOMPARE(lead.contents.kind, folder.endsWith(QStringLiteral(".db"))
                                     ? SourceKind::kMessagesDatabase
                                     : SourceKind::kIphoneBackup);
    QCOMPARE(QFile::decodeName(QByteArray::fromStdString(lead.path)), fixture.Path(folder));
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), fixture.Path(folder));
    QCOMPARE(w.fmMasterPerson->laSource->toolTip().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Переписка (2): +7 912 345-67-89"));
    QVERIFY(w.fmSlavePerson->Export().has_value() && w.fmSlavePerson->Export()->otherSide);
    QCOMPARE(w.fmSlavePerson->edName->text(), QStringLiteral("+7 912 345-67-89"));
    QVERIFY2(w.fmSlavePerson->laSource->toolTip().startsWith(QStringLiteral("Другая сторона")),
             qPrintable(w.fmSlavePerson->laSource->toolTip()));
    QVERIFY(w.bnProcess->isEnabled());
  }

  // A folder the panel can't take as a backup: the line says why in Russian, nothing is asked,
  // and Process stays disabled.
  void backupFolderRefused_data() {
    QTest::addColumn<int>("given");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("what");  // 0: two backups in the folder, 1: old
    QTest::newRow("two backups, typed")
        << static_cast<int>(Given::kTyped) << QStringLiteral("несколько резервных копий iPhone: «")
        << 0;
    QTest::newRow("two backups, dropped")
        << static_cast<int>(Given::kDropped) << QStringLiteral("«00008030-001A»") << 0;
    QTest::newRow("old backup") << static_cast<int>(Given::kDropped)
                                << QStringLiteral("с iOS 9 или более ранней") << 1;
  }
  void backupFolderRefused() {
    QFETCH(int, given);
    QFETCH(QString, says);
    QFETCH(int, what);
    Fixture fixture;
    QString folder = fixture.Path(QStringLiteral("backups"));
    if (what == 0) {
      testing::WriteIphoneBackup(fixture.Bytes(QStringLiteral("backups/00008030-002B")),
                                 AnnasPhone());
    } else {
      folder = fixture.Path(QStringLiteral("refused"));
      testing::WriteIphoneBackup(QFile::encodeName(folder).toStdString(), AnnasPhone(),
                                 {.oldManifest = what == 1});
    }
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    // A chooser that opens all the same is closed, and the test fails; the watch outlives the
    // test's few steps, however loaded the machine, and is dropped at its end.
    bool asked = false;
    test::OnNextModal(
        QStringLiteral("no conversation dialog"),
        [](QWidget* w) { return AsChooser(w) != nullptr; },
        [&](QWidget* w) {
          asked = true;
          AsChooser(w)->reject();
        },
        60000);
    Give(w.fmMasterPerson, static_cast<Given>(given), folder);
    QTRY_VERIFY_WITH_TIMEOUT(w.fmMasterPerson->laSource->toolTip().contains(says), 10000);
    const QString line = w.fmMasterPerson->laSource->toolTip();
    QVERIFY2(!line.contains(QStringLiteral("backup")) && !line.contains(QStringLiteral("Pairloom "
                                                                                       "can")),
             qPrintable(line));
    QVERIFY(!asked);
    QVERIFY(!w.fmMasterPerson->Export().has_value());
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), folder);
    QVERIFY(!w.bnProcess->isEnabled());
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char('\n'))));
  }

  // An encrypted backup asks for its password once it is listed, naming the device and the
  // date, the password not shown; a wrong one asks again, saying so; the right one lists it and
  // its keys stay with the export. Cancel leaves the panel without the export, its line saying
  // that no password was given, and nothing else is asked.
  void encryptedBackupAsksForItsPassword_data() {
    QTest::addColumn<QStringList>("answers");  // "" cancels
    QTest::addColumn<bool>("opens");
    const QString right = QString::fromUtf8(kPassword);
    QTest::newRow("right password") << QStringList{right} << true;
    QTest::newRow("wrong, then right") << QStringList{QStringLiteral("sesame"), right} << true;
    QTest::newRow("cancelled") << QStringList{QString()} << false;
    QTest::newRow("wrong twice, then cancelled")
        << QStringList{QStringLiteral("x"), QStringLiteral("Sesame"), QString()} << false;
  }
  void encryptedBackupAsksForItsPassword() {
    QFETCH(QStringList, answers);
    QFETCH(bool, opens);
    Fixture fixture;
    const QString backup = WriteEncryptedBackup(fixture);
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    auto asked = std::make_shared<QList<PasswordAsked>>();
    AnswerPasswords(answers, asked);
    bool chooserOpened = false;
    test::OnNextModal(
        QStringLiteral("the conversation dialog"),
        [](QWidget* w) { return AsChooser(w) != nullptr; },
        [&](QWidget* w) {
          chooserOpened = true;
          test::TypeText(AsChooser(w)->edFilter, QStringLiteral("912"));
          QTest::keyClick(AsChooser(w)->edFilter, Qt::Key_Return);
        },
        opens ? test::kModalWaitMs : 60000);
    Give(w.fmMasterPerson, Given::kDropped, backup);
    QTRY_VERIFY_WITH_TIMEOUT(asked->size() == answers.size(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy(), 10000);
    test::CancelPendingModals();
    for (int i = 0; i < asked->size(); ++i) {
      const PasswordAsked& seen = (*asked)[i];
      QVERIFY2(seen.backup.contains(QStringLiteral("Anna's iPhone")) &&
                   seen.backup.contains(QStringLiteral("2024")),
               qPrintable(seen.backup));
      QVERIFY(seen.hidden);
      QVERIFY(seen.wipedOnClose);
      // Said wrong exactly when the answer before was a password that did not open it.
      QCOMPARE(seen.saidWrong, i > 0);
    }
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char('\n'))));
    QCOMPARE(chooserOpened, opens);
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), backup);
    const QString line = w.fmMasterPerson->laSource->toolTip();
    if (opens) {
      QVERIFY(w.fmMasterPerson->Export().has_value());
      QVERIFY(w.fmMasterPerson->Export()->secrets != nullptr);
      QCOMPARE(line.section(QLatin1Char('\n'), 0, 0),
               QStringLiteral("Переписка (2): +7 912 345-67-89"));
      QVERIFY(w.fmSlavePerson->Export().has_value() && w.fmSlavePerson->Export()->otherSide);
      QVERIFY(w.bnProcess->isEnabled());
    } else {
      QVERIFY(!w.fmMasterPerson->Export().has_value());
      QVERIFY2(line.contains(QStringLiteral("зашифрованная резервная копия iPhone")) &&
                   line.contains(QStringLiteral("пароль к ней не введён")),
               qPrintable(line));
      QVERIFY(!w.fmSlavePerson->Export().has_value());
      QVERIFY(!w.bnProcess->isEnabled());
    }
  }

  // The dialog hands over the password as UTF-8 and leaves its edit empty, whether the text was
  // typed or set from a literal (read-only memory, never written over); Cancel hands over none.
  void passwordDialogHandsOverItsText_data() {
    QTest::addColumn<bool>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("typed, OK") << true << true;
    QTest::newRow("set from a literal, OK") << false << true;
    QTest::newRow("typed, Cancel") << true << false;
  }
  void passwordDialogHandsOverItsText() {
    QFETCH(bool, typed);
    QFETCH(bool, accepted);
    PasswordDialog dialog(nullptr, QStringLiteral("Anna's iPhone, 2024-01-05"), false);
    if (typed)
      test::TypeText(dialog.edPassword, QString::fromUtf8(kPassword));
    else
      dialog.edPassword->setText(QStringLiteral(u"sesame пароль"));
    QVERIFY(dialog.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    dialog.done(accepted ? QDialog::Accepted : QDialog::Rejected);
    QVERIFY(dialog.edPassword->text().isEmpty());
    const SecretBytes password = dialog.TakePassword();
    QCOMPARE(QByteArray(password.View().data(), static_cast<qsizetype>(password.size())),
             accepted ? QByteArray(kPassword) : QByteArray());
  }

  // The encrypted backup, unlocked when chosen, merges at Process with the other phone's SMS
  // backup without its password asked again; a Save over any of its files is refused.
  void encryptedBackupMergesWithoutAskingAgain() {
    Fixture fixture;
    const QString backup = WriteEncryptedBackup(fixture);
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    for (const auto& [panel, name] : {std::pair{w.fmMasterPerson, QStringLiteral("Anna")},
                                      std::pair{w.fmSlavePerson, QStringLiteral("Boris")}}) {
      panel->edName->setFocus();
      panel->edName->selectAll();
      test::TypeText(panel->edName, name);
    }
    auto asked = std::make_shared<QList<PasswordAsked>>();
    AnswerPasswords({QString::fromUtf8(kPassword)}, asked);
    OnChooser([](TfmConversation* c) {
      test::TypeText(c->edFilter, QStringLiteral("912"));
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    w.fmMasterPerson->ChooseSource(backup);
    QVERIFY(w.fmMasterPerson->Export().has_value());
    QCOMPARE(asked->size(), 1);
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmSlavePerson->ChooseSource(fixture.Path(QStringLiteral("boris.xml")));
    QVERIFY(w.fmSlavePerson->Export().has_value() && !w.fmSlavePerson->Export()->otherSide);
    // A password dialog at Process is answered wrong and counted, so that the test can't hang.
    AnswerPasswords({QStringLiteral("asked again")}, asked);
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy() && w.meResult->LineCount() > 0, 10000);
    test::CancelPendingModals();
    QCOMPARE(asked->size(), 1);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char('\n'))));
    const QString text = QString::fromStdString(w.meResult->TextUtf8());
    const QStringList lines =
        text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[1].endsWith(QStringLiteral(", Anna:\tStill awake?")), qPrintable(text));
    QVERIFY2(lines[2].endsWith(QStringLiteral(", Boris:\tYes \U0001F600")), qPrintable(text));
    QVERIFY2(lines[3].endsWith(QStringLiteral(", Boris:\tLost on Anna's phone")), qPrintable(text));
  }

  // The lead's backup folder and the follower's own SMS backup merge into one transcript: each
  // message once, the copy Boris's phone holds of Anna's paired with hers, and the message her
  // phone never got.
  void processMergesWithTheOtherPhonesBackup() {
    Fixture fixture;
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    // Typed: names the user's own, which an export's never replace.
    for (const auto& [panel, name] : {std::pair{w.fmMasterPerson, QStringLiteral("Anna")},
                                      std::pair{w.fmSlavePerson, QStringLiteral("Boris")}}) {
      panel->edName->setFocus();
      panel->edName->selectAll();
      test::TypeText(panel->edName, name);
    }
    OnChooser([](TfmConversation* c) {
      test::TypeText(c->edFilter, QStringLiteral("912"));
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    w.fmMasterPerson->ChooseSource(fixture.Backup());
    QVERIFY(w.fmMasterPerson->Export().has_value());
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmSlavePerson->ChooseSource(fixture.Path(QStringLiteral("boris.xml")));
    QVERIFY(w.fmSlavePerson->Export().has_value() && !w.fmSlavePerson->Export()->otherSide);
    QVERIFY(w.fmMasterPerson->Export().has_value() && !w.fmMasterPerson->Export()->otherSide);
    QVERIFY(w.bnProcess->isEnabled());
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy() && w.meResult->LineCount() > 0, 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char('\n'))));
    const QString text = QString::fromStdString(w.meResult->TextUtf8());
    const QStringList lines =
        text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);  // the day's header and three messages
    QVERIFY2(lines[1].endsWith(QStringLiteral(", Anna:\tStill awake?")), qPrintable(text));
    QVERIFY2(lines[2].endsWith(QStringLiteral(", Boris:\tYes \U0001F600")), qPrintable(text));
    QVERIFY2(lines[3].endsWith(QStringLiteral(", Boris:\tLost on Anna's phone")), qPrintable(text));
  }

  // The Save refuses every file of a backup a panel reads, its manifest and any other alike,
  // also where the folder is only typed and not yet listed; another name is saved.
  void saveRefusedInsideTheBackup_data() {
    QTest::addColumn<bool>("typedOnly");
    QTest::addColumn<QString>("target");  // below the backup
    QTest::newRow("chosen, its manifest") << false << QStringLiteral("Manifest.db");
    QTest::newRow("chosen, its device's property list") << false << QStringLiteral("Info.plist");
    QTest::newRow("typed, its manifest") << true << QStringLiteral("Manifest.db");
  }
  void saveRefusedInsideTheBackup() {
    QFETCH(bool, typedOnly);
    QFETCH(QString, target);
    Fixture fixture;
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(fixture.Backup());
    QVERIFY(w.fmMasterPerson->Export().has_value());
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy() && w.meResult->LineCount() > 0, 10000);
    if (typedOnly) {
      w.fmMasterPerson->edDirectory->setFocus();
      w.fmMasterPerson->edDirectory->selectAll();
      test::TypeText(w.fmMasterPerson->edDirectory, fixture.Backup());
      QVERIFY(!w.fmMasterPerson->Export().has_value());
    }
    const QString path = fixture.Backup() + QLatin1Char('/') + target;
    const QByteArray before = QFile::exists(path) ? test::ReadFile(path) : QByteArray();
    const QString instead = fixture.Path(QStringLiteral("transcript.txt"));
    const QString warning = test::SaveRefusedThenElsewhere(w, path, instead);
    QVERIFY2(warning.contains(QStringLiteral("файл резервной копии «") + fixture.Backup()),
             qPrintable(warning));
    QVERIFY2(warning.contains(QStringLiteral("ведущего")), qPrintable(warning));
    QCOMPARE(QFile::exists(path), !before.isEmpty());
    if (!before.isEmpty()) QCOMPARE(test::ReadFile(path), before);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instead), 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char('\n'))));
  }
};

QTEST_MAIN(IphoneSourceTest)
#include "IphoneSourceTest.moc"
