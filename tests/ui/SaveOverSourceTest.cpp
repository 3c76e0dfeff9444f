// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Save never writes over a source: a panel's export, a message file of a panel's
// folder (also by a hard link elsewhere) or a name its folder would read as a message is refused
// in the real save dialog with a warning naming the source, before any question about replacing
// it; the dialog stays open, and another name chosen there is saved.
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "tests/ui/WindowHelpers.h"
#include "ui/controls/Memo.h"
#include "ui/fConversation.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

const QByteArray kBackup =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n"
    "  <sms protocol=\"0\" address=\"+79123456789\" date=\"1204700400000\" type=\"2\" "
    "body=\"hello Anna\" contact_name=\"Anna\" date_sent=\"0\" />\n</smses>\n";

struct Fixture {
  Fixture() {
    test::WriteMessages(Path(QStringLiteral("Master")), 2);
    test::WriteMessages(Path(QStringLiteral("Slave")), 2);
    test::WriteFile(Path(QStringLiteral("phone.xml")), kBackup);
    QDir().mkpath(Path(QStringLiteral("out")));
    link(QFile::encodeName(Path(QStringLiteral("Slave/200803051001.txt"))).constData(),
         QFile::encodeName(Path(QStringLiteral("out/linked.txt"))).constData());
  }
  QTemporaryDir dir;
  QString Path(const QString& sub = QString()) const { return dir.path() + QLatin1Char('/') + sub; }
  std::string Bytes() const { return QFile::encodeName(Path()).toStdString(); }
  // Every file below the folder with its bytes.
  QMap<QString, QByteArray> Snapshot() const {
    QMap<QString, QByteArray> files;
    for (const QString& sub :
         {QStringLiteral("Master"), QStringLiteral("Slave"), QStringLiteral("out"), QString()})
      for (const QString& name : QDir(Path(sub)).entryList(QDir::Files | QDir::Hidden))
        files[sub + QLatin1Char('/') + name] = test::ReadFile(Path(sub) + QLatin1Char('/') + name);
    return files;
  }
};

}  // namespace

class SaveOverSourceTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  void refusedNamingTheSource_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("leadExport");
    QTest::addColumn<QString>("named");
    QTest::newRow("lead's message file")
        << "Master/200803051000.txt" << false << "файл сообщения из папки ведущего";
    QTest::newRow("follower's message by a hard link elsewhere")
        << "out/linked.txt" << false << "файл сообщения из папки ведомого";
    QTest::newRow("message name the follower's folder would read")
        << "Slave/209912312359.TXT" << false << "имя файла сообщения в папке ведомого";
    QTest::newRow("lead's export")
        << "phone.xml" << true << "экспорт, из которого читаются сообщения ведущего";
  }

  void refusedNamingTheSource() {
    QFETCH(QString, target);
    QFETCH(bool, leadExport);
    QFETCH(QString, named);
    Fixture fixture;
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    if (leadExport) {
      test::OnNextModal(
          QStringLiteral("the conversation dialog"),
          [](QWidget* widget) { return qobject_cast<TfmConversation*>(widget) != nullptr; },
          [](QWidget* widget) {
            QTest::keyClick(qobject_cast<TfmConversation*>(widget)->edFilter, Qt::Key_Return);
          });
      w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("phone.xml")));
      QVERIFY(w.fmMasterPerson->Export().has_value());
    }
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy() && w.meResult->LineCount() > 0, 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char('\n'))));
    const auto before = fixture.Snapshot();
    const std::string view = w.meResult->Text();

    const QString path = fixture.Path(target);
    const QString instead = fixture.Path(QStringLiteral("out/transcript.txt"));
    // The refusal comes first: a question about replacing the file would never match, and the
    // watch would fail the test in seconds, closing it.
    const QString warning = test::SaveRefusedThenElsewhere(w, path, instead);

    QVERIFY2(warning.contains(named), qPrintable(warning));
    QVERIFY2(warning.contains(path), qPrintable(warning));
    QVERIFY2(warning.contains(QStringLiteral("Выберите другой файл")), qPrintable(warning));
    QVERIFY(errors.texts.isEmpty());
    QVERIFY(!w.Busy());
    QVERIFY(w.meResult->Text() == view);
    // Every source as it was, the refused name not made, the other name saved.
    auto after = fixture.Snapshot();
    QCOMPARE(after.take(QStringLiteral("out/transcript.txt")), QByteArray::fromStdString(view));
    QCOMPARE(after, before);
    QVERIFY(!QFileInfo::exists(fixture.Path(QStringLiteral("Slave/209912312359.TXT"))));
  }
};

QTEST_MAIN(SaveOverSourceTest)
#include "SaveOverSourceTest.moc"
