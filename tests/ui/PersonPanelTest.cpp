// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the participant panel: its properties in both encodings, the change notification,
// the folder browse, and its layout following its width.
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/FolderDialog.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

// Records every notification's sender.
struct ChangeLog {
  explicit ChangeLog(TfmPerson& panel) {
    panel.SetOnChange([this](QObject* sender) { senders << sender; });
  }
  QList<QObject*> senders;
};

// Answers the folder browse without a dialog while it lives.
class FakeChooser {
 public:
  FakeChooser(bool confirm, QString answer)
      : previous_(SetFolderChooser([this, confirm, answer](QWidget*, const QString& prompt,
                                                           const QString& start, QString& chosen) {
          prompts << prompt;
          starts << start;
          if (confirm) chosen = answer;
          return confirm;
        })) {}
  ~FakeChooser() { SetFolderChooser(std::move(previous_)); }
  QStringList prompts, starts;

 private:
  FolderChooser previous_;
};

}  // namespace

class PersonPanelTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  void directoryReadsWithASlash_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("directory");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("no slash") << QStringLiteral("/a") << QByteArray("/a/");
    QTest::newRow("slash") << QStringLiteral("/a/") << QByteArray("/a/");
    QTest::newRow("root") << QStringLiteral("/") << QByteArray("/");
    QTest::newRow("relative") << QStringLiteral("sms") << QByteArray("sms/");
    QTest::newRow("cyrillic, file-system bytes") << QStringLiteral("/tmp/Сообщения")
                                                 << QByteArray(
                                                        "/tmp/\xD0\xA1\xD0\xBE\xD0\xBE\xD0\xB1"
                                                        "\xD1\x89\xD0\xB5\xD0\xBD\xD0\xB8\xD1"
                                                        "\x8F/");
  }
  void directoryReadsWithASlash() {
    QFETCH(QString, text);
    QFETCH(QByteArray, directory);
    TfmPerson panel;
    panel.edDirectory->setText(text);
    QCOMPARE(QByteArray::fromStdString(panel.Directory()), directory);
    QCOMPARE(panel.edDirectory->text(), text);
  }

  void personNameIsWindows1251() {
    TfmPerson panel;
    panel.SetPersonName("\xC2\xE5\xE4\xF3\xF9\xE8\xE9");
    QCOMPARE(panel.edName->text(), QStringLiteral("Ведущий"));
    panel.edName->setText(QStringLiteral("  "));
    QCOMPARE(panel.PersonName(), std::string("  "));
    panel.edName->setText(QStringLiteral("Ann\u2713"));
    QCOMPARE(panel.PersonName(), std::string("Ann?"));
    panel.SetDirectory("/x/Master/");
    QCOMPARE(panel.edDirectory->text(), QStringLiteral("/x/Master/"));
  }

  // One notification per real change, by program or keystroke, with the edit as sender.
  void notifiesEachRealChange() {
    TfmPerson panel;
    panel.edName->setText(QStringLiteral("before the owner"));  // reaches nobody
    ChangeLog log(panel);
    panel.SetPersonName("a");
    QCOMPARE(log.senders, QList<QObject*>{panel.edName});
    panel.SetPersonName("a");
    panel.SetDirectory("");
    QCOMPARE(log.senders.size(), 1);
    panel.SetDirectory("/tmp");
    QCOMPARE(log.senders.size(), 2);
    QCOMPARE(log.senders.last(), panel.edDirectory);

    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    log.senders.clear();
    test::TypeText(panel.edName, QStringLiteral("бв"));
    QTest::keyClick(panel.edName, Qt::Key_Left);
    QTest::keyClick(panel.edName, Qt::Key_Home);
    QTest::keyClick(panel.edName, Qt::Key_Backspace);  // at the start: nothing to delete
    QTest::keyClick(panel.edName, Qt::Key_Delete);
    QCOMPARE(log.senders, (QList<QObject*>{panel.edName, panel.edName, panel.edName}));
    QCOMPARE(panel.edName->text(), QStringLiteral("бв"));
  }

  void browse_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("notifications");
    QTest::newRow("cancel") << false << QString() << QStringLiteral("/tmp/") << 0;
    QTest::newRow("same path") << true << QStringLiteral("/tmp/") << QStringLiteral("/tmp/") << 0;
    QTest::newRow("slash dropped") << true << QStringLiteral("/tmp") << QStringLiteral("/tmp") << 1;
    QTest::newRow("other folder") << true << QStringLiteral("/usr") << QStringLiteral("/usr") << 1;
  }
  void browse() {
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    QFETCH(int, notifications);
    TfmPerson panel;
    panel.SetDirectory("/tmp/");
    ChangeLog log(panel);
    FakeChooser chooser(confirm, answer);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseClick(panel.sbDirectory, Qt::LeftButton);
    QCOMPARE(chooser.prompts,
             QStringList{QStringLiteral("Выбарите каталог с текстовыми файлами:")});
    QCOMPARE(chooser.starts, QStringList{QStringLiteral("/tmp/")});
    QCOMPARE(panel.edDirectory->text(), text);
    QCOMPARE(log.senders.size(), notifications);
    QCOMPARE(panel.Directory(),
             text.endsWith(QLatin1Char('/')) ? text.toStdString() : text.toStdString() + "/");
  }

  // The real dialog, opened from a folder text: the folder itself, else with nothing selected
  // in the nearest existing parent, else in the home folder; never where the other panel's
  // browse ended.
  void browseStartsNearTheFolderText_data() {
    QTest::addColumn<QString>("text");   // "%1" is the fixture's folder
    QTest::addColumn<QString>("opens");  // "~" is the home folder
    QTest::newRow("existing folder") << QStringLiteral("%1/lead/") << QStringLiteral("%1/lead");
    QTest::newRow("missing folder")
        << QStringLiteral("%1/lead/gone/deeper/") << QStringLiteral("%1/lead");
    QTest::newRow("below a file") << QStringLiteral("%1/lead/file.txt/x")
                                  << QStringLiteral("%1/lead");
    QTest::newRow("relative, missing") << QStringLiteral("lead/gone") << QStringLiteral("%1/lead");
    QTest::newRow("empty") << QString() << QStringLiteral("~");
  }
  void browseStartsNearTheFolderText() {
    QFETCH(QString, text);
    QFETCH(QString, opens);
    QTemporaryDir fixture;
    const QString root = fixture.path();
    QVERIFY(QDir(root).mkpath(QStringLiteral("lead")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("other")));
    test::WriteFile(root + QStringLiteral("/lead/file.txt"), "x");
    const QString previousCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root));
    const auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(previousCurrent); });

    // The other panel browses first and confirms a folder of its own.
    TfmPerson follower;
    follower.SetDirectory(QFile::encodeName(root + QStringLiteral("/other")).toStdString());
    follower.show();
    QVERIFY(QTest::qWaitForWindowExposed(&follower));
    test::OnNextModal<QFileDialog>([](QFileDialog* dialog) {
      QPushButton* choose = nullptr;
      QTRY_VERIFY((choose = dialog->findChild<QDialogButtonBox*>()->button(
                       QDialogButtonBox::Open)) != nullptr &&
                  choose->isEnabled());
      choose->click();
    });
    QTest::mouseClick(follower.sbDirectory, Qt::LeftButton);
    QCOMPARE(follower.edDirectory->text(), root + QStringLiteral("/other"));

    TfmPerson lead;
    lead.edDirectory->setText(text.contains(QLatin1String("%1")) ? text.arg(root) : text);
    lead.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lead));
    bool opened = false;
    QString shown;
    QString nameText;
    qsizetype selected = -1;
    test::OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
      opened = true;
      shown = dialog->directory().absolutePath();
      nameText = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
      selected = 0;
      for (const QAbstractItemView* view :
           dialog->findChildren<QAbstractItemView*>(QString(), Qt::FindChildrenRecursively))
        if (view->objectName() == QLatin1String("listView") ||
            view->objectName() == QLatin1String("treeView"))
          selected += view->selectionModel()->selectedIndexes().size();
      dialog->reject();
    });
    const QString before = lead.edDirectory->text();
    QTest::mouseClick(lead.sbDirectory, Qt::LeftButton);
    QVERIFY2(opened, "the folder dialog did not open");
    QCOMPARE(shown, opens == QLatin1String("~") ? QDir::homePath() : opens.arg(root));
    if (!text.isEmpty() && !QFileInfo(text.arg(root)).isDir()) {
      QCOMPARE(nameText, QString());
      QCOMPARE(selected, 0);
    }
    QCOMPARE(lead.edDirectory->text(), before);
  }

  void layoutFollowsTheWidth() {
    TfmPerson panel;
    QCOMPARE(panel.size(), QSize(215, 61));
    QCOMPARE(panel.edName->geometry(), QRect(64, 8, 143, 21));
    QCOMPARE(panel.edDirectory->geometry(), QRect(64, 32, 121, 21));
    QCOMPARE(panel.sbDirectory->geometry(), QRect(185, 32, 22, 21));
    QCOMPARE(panel.laName->pos(), QPoint(8, 8));
    QCOMPARE(panel.laDirectory->pos(), QPoint(8, 32));
    QVERIFY(panel.laName->font().bold());
    QCOMPARE(panel.laName->buddy(), panel.edName);
    QCOMPARE(panel.laDirectory->buddy(), panel.edDirectory);
    QCOMPARE(panel.sbDirectory->focusPolicy(), Qt::NoFocus);
    QCOMPARE(panel.laName->text(), QStringLiteral("Имя:"));
    QCOMPARE(panel.laDirectory->text(), QStringLiteral("Каталог:"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.resize(315, 61);
    QTRY_COMPARE(panel.edName->geometry(), QRect(64, 8, 243, 21));
    QCOMPARE(panel.edDirectory->geometry(), QRect(64, 32, 221, 21));
    QCOMPARE(panel.sbDirectory->geometry(), QRect(285, 32, 22, 21));
    QCOMPARE(panel.laName->pos(), QPoint(8, 8));
  }
};

QTEST_MAIN(PersonPanelTest)
#include "PersonPanelTest.moc"
