// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Save failing after the user chose a file in the real save dialog: the real error
// box shows the failure's text once the busy state is off, the view keeps its text, the file is
// as it was, and Save stays available.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/Memo.h"
#include "ui/fMain.h"

using namespace pairloom;

namespace {

const QByteArray kOld = "an older transcript\r\n";

bool IsErrorBox(QWidget* widget) {
  auto* box = qobject_cast<QMessageBox*>(widget);
  return box != nullptr && box->icon() == QMessageBox::Critical;
}

bool IsQuestion(QWidget* widget) {
  auto* box = qobject_cast<QMessageBox*>(widget);
  return box != nullptr && box->button(QMessageBox::Yes) != nullptr;
}

// Holds the lock another save of the same file would hold.
class OtherSave {
 public:
  explicit OtherSave(const QString& path)
      : fd_(open(QFile::encodeName(path).constData(), O_RDONLY)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~OtherSave() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

class SaveFailureTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  void errorBoxAfterTheDialog_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("description");
    QTest::newRow("being saved by another program")
        << "locked"
        << "The file is being saved by another program.";
    QTest::newRow("disk full behind a link") << "full" << QString();
    QTest::newRow("folder gone behind a link") << "dangling"
                                               << "No such file or directory.";
  }

  void errorBoxAfterTheDialog() {
    QFETCH(QString, situation);
    QFETCH(QString, description);
    QTemporaryDir out;
    const QString target = out.path() + QStringLiteral("/chat.txt");
    if (situation == QLatin1String("dangling")) {
      QVERIFY(QFile::link(out.path() + QStringLiteral("/gone/chat.txt"), target));
    } else if (situation == QLatin1String("full")) {
      // A device that is always full: written in place, as a device must be.
      QVERIFY(QFile::link(QStringLiteral("/dev/full"), target));
    } else {
      test::WriteFile(target, kOld);
    }

    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(w.meResult->LineCount(), 12);
    const std::string viewBefore = w.meResult->Text();

    QString boxText;
    QString boxCaption;
    bool busyUnderTheBox = true;
    test::OnNextModal(QStringLiteral("error box"), IsErrorBox, [&](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      boxText = box->text();
      boxCaption = box->windowTitle();
      busyUnderTheBox = w.Busy();
      box->button(QMessageBox::Ok)->click();
    });
    test::OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
      // Replacing an existing file is confirmed first.
      if (QFileInfo::exists(target))
        test::OnNextModal(
            QStringLiteral("question before replacing"), IsQuestion, [](QWidget* question) {
              test::ClickButton(qobject_cast<QMessageBox*>(question), QMessageBox::Yes);
            });
      // Typed: the dialog starts where the last row's folder was, now gone, so in its parent,
      // and while that lists, the name edit may have the focus, which selectFile leaves alone.
      test::EnterName(dialog, target);
      test::PressAccept(dialog);
    });
    {
      std::unique_ptr<OtherSave> otherSave;
      if (situation == QLatin1String("locked")) otherSave = std::make_unique<OtherSave>(target);
      QTest::mouseClick(w.bnSave, Qt::LeftButton);
    }

    const QString expected = description.isEmpty()
                                 ? QStringLiteral("Stream write error.")
                                 : QStringLiteral("Cannot create file \"") + target +
                                       QStringLiteral("\". ") + description;
    QCOMPARE(boxText, expected);
    QCOMPARE(boxCaption, QStringLiteral("Pairloom"));
    QVERIFY(!busyUnderTheBox);
    QVERIFY(!w.Busy());
    QVERIFY(!w.meResult->isReadOnly());
    QVERIFY(w.bnSave->isEnabled());
    QVERIFY(w.bnProcess->isEnabled());
    QVERIFY(w.meResult->Text() == viewBefore);
    if (situation == QLatin1String("full")) {
      QCOMPARE(QFile::symLinkTarget(target), QStringLiteral("/dev/full"));
    } else if (situation == QLatin1String("dangling")) {
      QCOMPARE(QFile::symLinkTarget(target), out.path() + QStringLiteral("/gone/chat.txt"));
    } else {
      QCOMPARE(test::ReadFile(target), kOld);
    }
    // Nothing beside it: no temporary, and no folder made for a dangling link.
    QCOMPARE(QDir(out.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("chat.txt")});
  }
};

QTEST_MAIN(SaveFailureTest)
#include "SaveFailureTest.moc"
