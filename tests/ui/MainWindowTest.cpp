// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the main window driven through its real widgets: defaults, command availability,
// keyboard roles, tab order, the resize rule, the busy state, Process and Save end to end, the
// gauge and failures reaching the error box.
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <functional>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "tests/support/WorkedExample.h"
#include "tests/ui/WindowHelpers.h"
#include "ui/controls/Gauge.h"
#include "ui/controls/Memo.h"
#include "ui/controls/SaveDialog.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

using test::Show;

const QString kLead = QStringLiteral("Ведущий");
const QString kFollower = QStringLiteral("Ведомый");

using test::ProgramFolder;

// The worked example's transcript as the file holds it.
QByteArray WorkedExampleBytes() {
  return QByteArray::fromStdString(pairloom::testing::WorkedExampleBytes());
}

// Calls `check` once, from inside a run, the first time the gauge paints.
class InsideRun : public QObject {
 public:
  InsideRun(TfmMain& window, std::function<void()> check) : check_(std::move(check)) {
    window.gaProgress->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) shown = true;
    if (event->type() == QEvent::Paint && !ran) {
      ran = true;
      check_();
    }
    return false;
  }
  bool ran = false;
  bool shown = false;

 private:
  std::function<void()> check_;
};

QList<QWidget*> Inputs(TfmMain& w) {
  QList<QWidget*> inputs{w.gbMaster, w.gbSlave, w.bnProcess, w.bnSave, w.bnExit};
  for (TfmPerson* p : {w.fmMasterPerson, w.fmSlavePerson})
    inputs << p << p->laName << p->edName << p->laDirectory << p->edDirectory << p->sbDirectory;
  return inputs;
}

void ExpectBusy(TfmMain& w) {
  QVERIFY(w.Busy());
  for (QWidget* input : Inputs(w)) QVERIFY2(!input->isEnabled(), input->metaObject()->className());
  QVERIFY(w.meResult->isEnabled());
  QVERIFY(w.meResult->isReadOnly());
  QVERIFY(!w.close());
  QVERIFY(w.isVisible());
}

void ExpectIdle(TfmMain& w) {
  QVERIFY(!w.Busy());
  for (QWidget* input :
       {static_cast<QWidget*>(w.gbMaster), static_cast<QWidget*>(w.gbSlave),
        static_cast<QWidget*>(w.bnExit), static_cast<QWidget*>(w.fmMasterPerson->sbDirectory),
        static_cast<QWidget*>(w.fmSlavePerson->laName)})
    QVERIFY(input->isEnabled());
  QVERIFY(!w.meResult->isReadOnly());
}

void ClearEdit(QLineEdit* edit) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
}

}  // namespace

class MainWindowTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  void startsWithTheExampleFolders() {
    TfmMain w;
    QCOMPARE(fmMain, &w);
    Show(w);
    QCOMPARE(w.windowTitle(), QStringLiteral("Pairloom"));
    QCOMPARE(w.size(), QSize(687, 290));
    QCOMPARE(w.fmMasterPerson->edName->text(), kLead);
    QCOMPARE(w.fmSlavePerson->edName->text(), kFollower);
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), test::BinFolder() + QStringLiteral("Master/"));
    QCOMPARE(w.fmSlavePerson->edDirectory->text(), test::BinFolder() + QStringLiteral("Slave/"));
    QVERIFY(w.bnProcess->isEnabled());
    QVERIFY(!w.bnSave->isEnabled());
    QVERIFY(w.bnExit->isEnabled());
    QVERIFY(!w.gaProgress->isVisible());
    QCOMPARE(QApplication::focusWidget(), w.fmMasterPerson->edName);
  }

  // The first focus selects the name, as focus by Tab does: typing replaces it. Later
  // activations leave the edit as the user left it.
  void firstFocusSelectsTheLeadsName() {
    TfmMain w;
    Show(w);
    QLineEdit* name = w.fmMasterPerson->edName;
    QCOMPARE(QApplication::focusWidget(), name);
    QCOMPARE(name->selectedText(), kLead);
    test::TypeText(name, QStringLiteral("Анна"));
    QCOMPARE(name->text(), QStringLiteral("Анна"));

    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.close();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), name);
    QVERIFY(!name->hasSelectedText());
  }

  void processDisabledWithoutQualifyingFolders_data() {
    QTest::addColumn<QStringList>("files");
    QTest::newRow("no folders") << QStringList{};
    QTest::newRow("lead only") << QStringList{QStringLiteral("Master/200803051015.txt")};
    QTest::newRow("follower only") << QStringList{QStringLiteral("Slave/200803051015.txt")};
    QTest::newRow("follower without txt")
        << QStringList{QStringLiteral("Master/200803051015.txt"), QStringLiteral("Slave/a.dat")};
  }
  void processDisabledWithoutQualifyingFolders() {
    QFETCH(QStringList, files);
    ProgramFolder folder;
    QDir(folder.Path()).mkpath(QStringLiteral("Slave"));
    QDir(folder.Path()).mkpath(QStringLiteral("Master"));
    for (const QString& f : files) test::WriteFile(folder.Path(f), "x");
    TfmMain w(folder.Bytes());
    Show(w);
    QVERIFY(!w.bnProcess->isEnabled());
    QVERIFY(w.bnExit->isEnabled());
  }

  // A program folder without Master/ and Slave/ (an installed one) takes the sample archives;
  // one of the two beside it keeps the program folder, even when it cannot qualify. Without
  // installed samples either, the design's folders beside the program stand.
  void defaultFoldersWithoutArchivesBeside_data() {
    QTest::addColumn<QStringList>("beside");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("samples");
    QTest::newRow("nothing beside") << QStringList{} << true << true;
    QTest::newRow("files named like the folders")
        << QStringList{QStringLiteral("Master"), QStringLiteral("Slave")} << true << true;
    QTest::newRow("lead folder beside")
        << QStringList{QStringLiteral("Master/200803051015.txt")} << true << false;
    QTest::newRow("empty follower folder beside")
        << QStringList{QStringLiteral("Slave/")} << true << false;
    QTest::newRow("nothing beside, no samples installed") << QStringList{} << false << false;
  }
  void defaultFoldersWithoutArchivesBeside() {
    QFETCH(QStringList, beside);
    QFETCH(bool, installed);
    QFETCH(bool, samples);
    ProgramFolder folder;
    for (const QString& entry : beside) {
      QVERIFY(QDir().mkpath(QFileInfo(folder.Path(entry)).path()));
      if (!entry.endsWith(QLatin1Char('/'))) test::WriteFile(folder.Path(entry), "x");
    }
    QTemporaryDir samplesFolder;
    if (installed) {
      test::WriteMessages(samplesFolder.path() + QStringLiteral("/Master"), 1);
      test::WriteMessages(samplesFolder.path() + QStringLiteral("/Slave"), 1);
    }
    // Given without its final slash, as a configured path may be.
    TfmMain w(folder.Bytes(), nullptr, QFile::encodeName(samplesFolder.path()).toStdString());
    Show(w);
    const QString base = samples ? samplesFolder.path() + QLatin1Char('/') : folder.Path();
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), base + QStringLiteral("Master/"));
    QCOMPARE(w.fmSlavePerson->edDirectory->text(), base + QStringLiteral("Slave/"));
    QCOMPARE(w.bnProcess->isEnabled(), samples);
    if (samples) {
      QTest::keyClick(w.fmMasterPerson->edName, Qt::Key_Return);
      QCOMPARE(w.meResult->LineCount(), 3);
    }
  }

  // The build's install folder, used only where it holds the samples: a prefix not installed
  // to shows the program's own folders instead.
  void defaultSamplesAreTheInstalledOnes() {
    ProgramFolder folder;
    TfmMain w(folder.Bytes());
    const QString installed = QStringLiteral(PAIRLOOM_SAMPLES_FOLDER);
    QVERIFY2(QDir::isAbsolutePath(installed), qPrintable(installed));
    QVERIFY2(installed.endsWith(QStringLiteral("/pairloom/examples/")), qPrintable(installed));
    const bool isInstalled = QFileInfo(installed + QStringLiteral("Master")).isDir() ||
                             QFileInfo(installed + QStringLiteral("Slave")).isDir();
    const QString base = isInstalled ? installed : folder.Path();
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), base + QStringLiteral("Master/"));
    QCOMPARE(w.fmSlavePerson->edDirectory->text(), base + QStringLiteral("Slave/"));
  }

  void processFollowsEveryKeystroke() {
    ProgramFolder folder;
    test::WriteMessages(folder.Path(QStringLiteral("Master")), 1);
    test::WriteMessages(folder.Path(QStringLiteral("Slave")), 1);
    test::WriteMessages(folder.Path(QStringLiteral("Other")), 1);
    TfmMain w(folder.Bytes());
    Show(w);
    QVERIFY(w.bnProcess->isEnabled());

    QLineEdit* name = w.fmSlavePerson->edName;
    ClearEdit(name);
    QVERIFY(!w.bnProcess->isEnabled());
    QTest::keyClick(name, Qt::Key_Space);  // a blank is a name
    QVERIFY(w.bnProcess->isEnabled());

    // A typed path qualifies on the keystroke that completes it, with or without the slash.
    // Typed relative to a folder of our own, so that no partial path can name a folder that
    // happens to hold a text file elsewhere on the machine (such as /tmp).
    const QString previousCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.Path()));
    const auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(previousCurrent); });
    QLineEdit* dir = w.fmMasterPerson->edDirectory;
    ClearEdit(dir);
    const QString path = QStringLiteral("Other");
    for (qsizetype i = 0; i < path.size(); ++i) {
      QTest::keyClick(dir, path.at(i).toLatin1());
      QCOMPARE(w.bnProcess->isEnabled(), i == path.size() - 1);
    }
    QTest::keyClick(dir, '/');
    QVERIFY(w.bnProcess->isEnabled());
    QTest::keyClick(dir, 'x');
    QVERIFY(!w.bnProcess->isEnabled());

    // A folder that gains messages counts only once an edit changes.
    const QString later = folder.Path(QStringLiteral("Later"));
    QDir().mkpath(later);
    w.fmMasterPerson->edDirectory->setText(later);
    QVERIFY(!w.bnProcess->isEnabled());
    test::WriteMessages(later, 1);
    QVERIFY(!w.bnProcess->isEnabled());
    QTest::keyClick(w.fmSlavePerson->edName, 'y');
    QVERIFY(w.bnProcess->isEnabled());
  }

  void designLayout() {
    TfmMain w;
    Show(w);
    struct Expected {
      QWidget* control;
      QRect geometry;
    };
    const Expected table[] = {
        {w.gbMaster, QRect(8, 8, 331, 85)},        {w.gbSlave, QRect(347, 8, 331, 85)},
        {w.fmMasterPerson, QRect(8, 16, 315, 61)}, {w.fmSlavePerson, QRect(8, 16, 315, 61)},
        {w.meResult, QRect(8, 104, 671, 145)},     {w.gaProgress, QRect(8, 257, 425, 25)},
        {w.bnProcess, QRect(444, 257, 75, 25)},    {w.bnSave, QRect(524, 257, 75, 25)},
        {w.bnExit, QRect(604, 257, 75, 25)},
    };
    for (const Expected& e : table)
      QVERIFY2(e.control->geometry() == e.geometry, e.control->metaObject()->className());
    QCOMPARE(w.fmMasterPerson->edName->geometry(), QRect(64, 8, 243, 21));
    QCOMPARE(w.fmMasterPerson->sbDirectory->geometry(), QRect(285, 32, 22, 21));
    QCOMPARE(w.gbMaster->title(), QStringLiteral(" Ведущий: "));
    QCOMPARE(w.gbSlave->title(), QStringLiteral(" Ведомый: "));
    QCOMPARE(w.bnProcess->text(), QStringLiteral("Обработать"));
    QCOMPARE(w.bnSave->text(), QStringLiteral("Сохранить ..."));
    QCOMPARE(w.bnExit->text(), QStringLiteral("В&ыход"));
    QCOMPARE(w.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(w.font().pixelSize(), 11);
    QVERIFY(w.gbMaster->font().bold());
    QVERIFY(!w.fmMasterPerson->edName->font().bold());
    QVERIFY(w.fmMasterPerson->laName->font().bold());
    QCOMPARE(w.meResult->font().family(), QStringLiteral("Arial Narrow"));
    QCOMPARE(w.meResult->font().pixelSize(), 13);
    QCOMPARE(w.meResult->SendScintilla(QsciScintillaBase::SCI_GETWRAPMODE),
             static_cast<long>(QsciScintillaBase::SC_WRAP_NONE));
    QCOMPARE(w.meResult->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(w.meResult->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(w.minimumSize(), QSize(592, 213));
    // The substitutes are real fonts with Cyrillic letters.
    QVERIFY(QFontInfo(w.font()).family() != QStringLiteral("MS Sans Serif"));
    QVERIFY(QFontMetrics(w.meResult->font()).inFont(QChar(0x0416)));
  }

  void resizeRule_data() {
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<int>("boxWidth");
    QTest::addColumn<int>("slaveLeft");
    QTest::newRow("design 687") << 687 << 331 << 347;
    QTest::newRow("600") << 600 << 288 << 304;
    QTest::newRow("odd 601") << 601 << 288 << 304;
    QTest::newRow("wide 1000") << 1000 << 488 << 504;
  }
  void resizeRule() {
    QFETCH(int, clientWidth);
    QFETCH(int, boxWidth);
    QFETCH(int, slaveLeft);
    TfmMain w;
    Show(w);
    w.resize(clientWidth, 400);
    QTRY_COMPARE(w.width(), clientWidth);
    QCOMPARE(w.gbMaster->geometry(), QRect(8, 8, boxWidth, 85));
    QCOMPARE(w.gbSlave->geometry(), QRect(slaveLeft, 8, boxWidth, 85));
    QCOMPARE(w.fmSlavePerson->width(), boxWidth - 16);
    QCOMPARE(w.meResult->geometry(), QRect(8, 104, clientWidth - 16, 400 - 104 - 41));
    QCOMPARE(w.bnExit->geometry(), QRect(clientWidth - 83, 400 - 33, 75, 25));
    QCOMPARE(w.bnProcess->x(), clientWidth - 83 - 160);
    QCOMPARE(w.gaProgress->geometry(), QRect(8, 400 - 33, clientWidth - 16 - 246, 25));
  }

  void enterInAnEditRunsProcess_data() {
    QTest::addColumn<int>("edit");
    for (int i = 0; i < 4; ++i) QTest::addRow("edit %d", i) << i;
  }
  void enterInAnEditRunsProcess() {
    QFETCH(int, edit);
    TfmMain w;
    Show(w);
    QLineEdit* const edits[] = {w.fmMasterPerson->edName, w.fmMasterPerson->edDirectory,
                                w.fmSlavePerson->edName, w.fmSlavePerson->edDirectory};
    edits[edit]->setFocus();
    QTest::keyClick(edits[edit], Qt::Key_Return);
    QCOMPARE(w.meResult->LineCount(), 12);
  }

  void keyboardRoles() {
    ProgramFolder folder;
    TfmMain w(folder.Bytes(), nullptr, folder.Bytes());  // no example folders: Process disabled
    Show(w);
    QVERIFY(!w.bnProcess->isEnabled());
    QTest::keyClick(w.fmMasterPerson->edName, Qt::Key_Enter);
    QCOMPARE(w.meResult->LineCount(), 0);

    // In the view Enter breaks the line and Escape stays there.
    w.meResult->setFocus();
    QTest::keyClicks(w.meResult, QStringLiteral("ab"));
    QTest::keyClick(w.meResult, Qt::Key_Return);
    QCOMPARE(w.meResult->Text(), std::string("ab\r\n"));
    QTest::keyClick(w.meResult, Qt::Key_Escape);
    QVERIFY(w.isVisible());
    w.meResult->SetModified(false);  // no question about the typing when Escape closes below

    // Enter on a button presses that button.
    bool dialogOpened = false;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      dialogOpened = true;
      d->reject();
    });
    w.bnSave->setEnabled(true);  // the view has text but nothing has recomputed the controls
    QTest::keyClick(w.bnSave, Qt::Key_Return);
    QVERIFY(dialogOpened);
    QVERIFY(w.isVisible());

    QTest::keyClick(w.fmSlavePerson->edDirectory, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
  }

  void exitByMnemonicAndByEnter_data() {
    QTest::addColumn<bool>("mnemonic");
    QTest::newRow("Alt+ы") << true;
    QTest::newRow("Enter on Exit") << false;
  }
  void exitByMnemonicAndByEnter() {
    QFETCH(bool, mnemonic);
    TfmMain w;
    Show(w);
    if (mnemonic) {
      // As the platform delivers a key press: through the window's shortcut map first.
      QTest::sendKeyEvent(QTest::Shortcut, w.windowHandle(), static_cast<Qt::Key>(0x042B),
                          QStringLiteral("ы"), Qt::AltModifier);
    } else {
      w.bnExit->setFocus();
      QTest::keyClick(w.bnExit, Qt::Key_Return);
    }
    // A mnemonic presses its button the way a click looks: released a moment later.
    QTRY_VERIFY(!w.isVisible());
  }

  void tabOrder() {
    TfmMain w;
    Show(w);
    w.bnSave->setEnabled(true);
    const QList<QWidget*> order{w.fmMasterPerson->edDirectory,
                                w.fmSlavePerson->edName,
                                w.fmSlavePerson->edDirectory,
                                w.meResult,
                                w.bnProcess,
                                w.bnSave,
                                w.bnExit,
                                w.fmMasterPerson->edName};
    QCOMPARE(QApplication::focusWidget(), w.fmMasterPerson->edName);
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    // A disabled control is skipped.
    w.bnSave->setEnabled(false);
    w.bnProcess->setFocus();
    QTest::keyClick(w.bnProcess, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.bnExit);
  }

  void workedExampleThroughProcessAndSave() {
    TfmMain w;
    Show(w);
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(w.meResult->LineCount(), 12);
    QVERIFY(w.bnSave->isEnabled());
    ExpectIdle(w);

    QTemporaryDir out;
    bool busyInDialog = false;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      busyInDialog = w.Busy() && !w.bnExit->isEnabled() && w.meResult->isReadOnly() && !w.close();
      d->setDirectory(out.path());
      test::EnterName(d, QStringLiteral("chat"));
      test::PressAccept(d);
    });
    QTest::mouseClick(w.bnSave, Qt::LeftButton);
    QVERIFY(busyInDialog);
    ExpectIdle(w);
    const QString saved = out.path() + QStringLiteral("/chat.txt");
    const QByteArray bytes = test::ReadFile(saved);
    QCOMPARE(bytes.size(), 233);
    QCOMPARE(bytes, WorkedExampleBytes());
    QVERIFY(
        bytes.startsWith(QByteArray::fromHex("30342E30332E323030380D0A32333A35302C20C2E5E4F3F9E8E9"
                                             "3A095374696C6C206177616B653F0D0A")));
    QVERIFY(bytes.endsWith(QByteArray::fromHex("686F6D650D0A")));

    // An edit, then the second Save offers the first one's file; replacing it is confirmed.
    QTest::keyClick(w.meResult, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(w.meResult, Qt::Key_Backspace);
    QString offered;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      offered = d->selectedFiles().value(0);
      test::OnNextModal<QMessageBox>(
          [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
      test::PressAccept(d);
    });
    QTest::mouseClick(w.bnSave, Qt::LeftButton);
    QCOMPARE(offered, saved);
    QCOMPARE(test::ReadFile(saved), WorkedExampleBytes().chopped(2));
  }

  void everyByteGoesFromMessageToFile() {
    ProgramFolder folder;
    QByteArray content;
    for (int b = 0; b < 256; ++b)
      if (b != '\r' && b != '\n') content += static_cast<char>(b);
    QDir().mkpath(folder.Path(QStringLiteral("Master")));
    test::WriteFile(folder.Path(QStringLiteral("Master/200803051000.txt")), content);
    test::WriteFile(folder.Path(QStringLiteral("Master/200803051001.txt")), "x");
    test::WriteMessages(folder.Path(QStringLiteral("Slave")), 0);
    test::WriteFile(folder.Path(QStringLiteral("Slave/a.txt")), "not a message");
    TfmMain w(folder.Bytes());
    Show(w);
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(w.meResult->LineCount(), 3);
    // A typed character Windows-1251 lacks is saved as "?" in a Windows-1251 file.
    QTest::keyClick(w.meResult, Qt::Key_End, Qt::ControlModifier);
    test::TypeText(w.meResult, QStringLiteral("\u2713"));

    const QString target = folder.Path(QStringLiteral("out.txt"));
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      test::EnterName(d, target);
      test::ChooseFileType(d, TSaveDialog::Filter());
      test::PressAccept(d);
    });
    QTest::mouseClick(w.bnSave, Qt::LeftButton);
    const QByteArray lead("\xC2\xE5\xE4\xF3\xF9\xE8\xE9");
    const QByteArray expected =
        "05.03.2008\r\n10:00, " + lead + ":\t" + content + "\r\n10:01, " + lead + ":\tx\r\n?";
    const QByteArray saved = test::ReadFile(target);
    QCOMPARE(saved.size(), expected.size());
    for (qsizetype i = 0; i < saved.size(); ++i)
      QVERIFY2(saved[i] == expected[i], qPrintable(QStringLiteral("offset %1").arg(i)));
  }

  void gaugeShownAbove128Messages_data() {
    QTest::addColumn<int>("lead");
    QTest::addColumn<int>("follower");
    QTest::addColumn<bool>("shown");
    QTest::newRow("128") << 100 << 28 << false;
    QTest::newRow("129") << 100 << 29 << true;
  }
  void gaugeShownAbove128Messages() {
    QFETCH(int, lead);
    QFETCH(int, follower);
    QFETCH(bool, shown);
    ProgramFolder folder;
    test::WriteMessages(folder.Path(QStringLiteral("Master")), lead);
    test::WriteMessages(folder.Path(QStringLiteral("Slave")), follower);
    TfmMain w(folder.Bytes());
    Show(w);
    bool visibleInside = false;
    InsideRun inside(w, [&] {
      visibleInside = w.gaProgress->isVisible();
      ExpectBusy(w);
    });
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(inside.shown, shown);
    QCOMPARE(inside.ran && visibleInside, shown);
    QVERIFY(!w.gaProgress->isVisible());
    QCOMPARE(w.gaProgress->Progress(), lead + follower);
    QCOMPARE(w.gaProgress->MaxValue(), lead + follower);
    // Each message line plus one header: all on 05.03.2008.
    QCOMPARE(w.meResult->LineCount(), lead + follower + 1);
    ExpectIdle(w);
    QVERIFY(w.close());
  }

  void failuresReachTheErrorBoxWithThePartialLines_data() {
    QTest::addColumn<bool>("badName");
    QTest::newRow("invalid name") << true;
    QTest::newRow("unreadable file") << false;
  }
  void failuresReachTheErrorBoxWithThePartialLines() {
    QFETCH(bool, badName);
    ProgramFolder folder;
    test::WriteMessages(folder.Path(QStringLiteral("Master")), 150);
    // The follower's first message (10:00, before the lead's at the same minute) is taken on
    // the first pass; the bad one becomes the follower's head on the second.
    test::WriteMessages(folder.Path(QStringLiteral("Slave")), 1);
    const QString bad = folder.Path(badName ? QStringLiteral("Slave/200813061000.txt")
                                            : QStringLiteral("Slave/200803061000.txt"));
    if (badName) {
      test::WriteFile(bad, "month 13");
    } else {
      // A dangling link is listed but cannot be opened, also for root.
      QVERIFY(QFile::link(folder.Path(QStringLiteral("nowhere")), bad));
    }
    TfmMain w(folder.Bytes());
    Show(w);
    w.meResult->setPlainText(QStringLiteral("earlier text"));
    test::ErrorRecorder errors;
    InsideRun inside(w, [&] { ExpectBusy(w); });
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QVERIFY(inside.ran);
    QCOMPARE(errors.texts.size(), 1);
    const QString text = errors.texts.first();
    if (badName) {
      QVERIFY2(text.endsWith(QStringLiteral("'' is not a valid date and time.")), qPrintable(text));
      QCOMPARE(w.meResult->Text(),
               std::string("05.03.2008\r\n10:00, \xC2\xE5\xE4\xEE\xEC\xFB\xE9:\tmessage 0\r\n"));
    } else {
      QCOMPARE(text, QStringLiteral("Cannot open file \"") + bad +
                         QStringLiteral("\". No such file or directory."));
      // 151 lines under one header, then the blank and the header the failed message opened.
      QCOMPARE(w.meResult->LineCount(), 1 + 151 + 2);
      const std::string all = w.meResult->Text();
      QVERIFY(QByteArray::fromStdString(all).endsWith("message 149\r\n\r\n06.03.2008\r\n"));
    }
    QVERIFY(!w.gaProgress->isVisible());
    ExpectIdle(w);
    QVERIFY(w.bnSave->isEnabled());
    QVERIFY(w.bnProcess->isEnabled());
  }

  // The check passed when the folder was chosen; by Process it is gone. The run names it
  // instead of giving a transcript with one side missing, and the view keeps what it held.
  void folderGoneBeforeProcessEndsInAnErrorBoxNamingIt() {
    ProgramFolder folder;
    test::WriteMessages(folder.Path(QStringLiteral("Master")), 3);
    test::WriteMessages(folder.Path(QStringLiteral("Slave")), 3);
    TfmMain w(folder.Bytes());
    Show(w);
    QVERIFY(w.bnProcess->isEnabled());
    w.meResult->setPlainText(QStringLiteral("earlier text"));
    QVERIFY(QDir().rename(folder.Path(QStringLiteral("Slave")),
                          folder.Path(QStringLiteral("Slave.moved"))));
    test::ErrorRecorder errors;
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(errors.texts.size(), 1);
    // In the window's language, with the system's own description.
    QCOMPARE(errors.texts.first(), QStringLiteral("Каталог «") +
                                       folder.Path(QStringLiteral("Slave/")) +
                                       QStringLiteral("» не читается: ") +
                                       QString::fromLocal8Bit(strerror(ENOENT)) + QLatin1Char('.'));
    QCOMPARE(w.meResult->TextUtf8(), std::string("earlier text"));
    ExpectIdle(w);
  }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
