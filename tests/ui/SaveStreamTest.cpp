// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Save into a FIFO whose reader stops reading or goes away: the event loop goes on
// under the busy state while the data waits (the window repaints, refuses to close), and the
// save ends in the error box naming the file, after a bounded time for a stalled reader, at
// once for one that left; the window and its transcript survive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/Memo.h"
#include "ui/fMain.h"

using namespace pairloom;

namespace {

bool IsErrorBox(QWidget* widget) {
  auto* box = qobject_cast<QMessageBox*>(widget);
  return box != nullptr && box->icon() == QMessageBox::Critical;
}

bool IsQuestion(QWidget* widget) {
  auto* box = qobject_cast<QMessageBox*>(widget);
  return box != nullptr && box->button(QMessageBox::Yes) != nullptr;
}

}  // namespace

class SaveStreamTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  void fifoReaderThatStallsOrLeaves_data() {
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stalls") << false << QStringLiteral("Nothing was read from it for 5 seconds.");
    QTest::newRow("leaves") << true << QStringLiteral("Broken pipe.");
  }

  void fifoReaderThatStallsOrLeaves() {
    QFETCH(bool, leaves);
    QFETCH(QString, reason);
    QTemporaryDir out;
    const QString target = out.path() + QStringLiteral("/chat.txt");
    QCOMPARE(mkfifo(QFile::encodeName(target).constData(), 0644), 0);
    // A reader that takes nothing: the pipe's buffer fills and the write has to wait.
    std::atomic<int> reader = open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = [&reader] {
      if (const int fd = reader.exchange(-1); fd >= 0) close(fd);
    };
    // A save that blocked the window's thread would hang the test: after 20 s the reader goes,
    // which ends any write waiting for it, and the test fails instead.
    std::mutex watchdogMutex;
    std::condition_variable testOver;
    bool over = false;
    std::jthread watchdog([&] {
      std::unique_lock lock(watchdogMutex);
      if (!testOver.wait_for(lock, std::chrono::seconds(20), [&] { return over; })) closeReader();
    });
    const auto endWatchdog = qScopeGuard([&] {
      {
        const std::lock_guard lock(watchdogMutex);
        over = true;
      }
      testOver.notify_one();
    });

    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(w.meResult->LineCount(), 12);
    // Far more than a pipe holds.
    for (int i = 0; i < 4000; ++i) w.meResult->AddLine(std::string(100, 'x'));
    const std::string viewBefore = w.meResult->Text();

    // What the event loop did while the data waited.
    int busyTicks = 0;
    bool closed = false;
    QElapsedTimer sinceSave;
    QTimer ticker;
    ticker.setInterval(50);
    connect(&ticker, &QTimer::timeout, this, [&] {
      if (!w.Busy() || !sinceSave.isValid()) return;
      ++busyTicks;
      closed = closed || w.close();
      // Input while the data waits reaches disabled controls and comes to nothing: no second
      // command inside the Save, nothing typed into the view.
      if (busyTicks == 3) {
        QTest::mouseClick(w.bnProcess, Qt::LeftButton);
        QTest::mouseClick(w.bnSave, Qt::LeftButton);
        QTest::keyClicks(w.meResult, QStringLiteral("typed"));
      }
      // Leaves once the window has shown it is alive while the data waits.
      if (leaves && busyTicks >= 6) closeReader();
    });
    ticker.start();

    QString boxText;
    bool busyUnderTheBox = true;
    qint64 savedFor = 0;
    // Beyond the window's limit for a stalled reader, which comes first.
    test::OnNextModal(
        QStringLiteral("error box"), IsErrorBox,
        [&](QWidget* widget) {
          savedFor = sinceSave.elapsed();
          auto* box = qobject_cast<QMessageBox*>(widget);
          boxText = box->text();
          busyUnderTheBox = w.Busy();
          box->button(QMessageBox::Ok)->click();
        },
        test::kModalWaitMs + 20000);
    test::OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
      if (QFileInfo::exists(target))
        test::OnNextModal(
            QStringLiteral("question before replacing"), IsQuestion, [](QWidget* question) {
              test::ClickButton(qobject_cast<QMessageBox*>(question), QMessageBox::Yes);
            });
      // Typed, as selectFile leaves a name edit that has the focus alone.
      test::EnterName(dialog, target);
      sinceSave.start();
      test::PressAccept(dialog);
    });
    QTest::mouseClick(w.bnSave, Qt::LeftButton);
    ticker.stop();
    closeReader();

    QCOMPARE(boxText,
             QStringLiteral("Cannot write to file \"") + target + QStringLiteral("\". ") + reason);
    QVERIFY(!busyUnderTheBox);
    // The event loop ran all along, the window stayed busy and would not close.
    QVERIFY2(busyTicks >= (leaves ? 6 : 20), qPrintable(QString::number(busyTicks)));
    QVERIFY(!closed);
    QVERIFY(w.isVisible());
    // A stalled reader is given up on after the window's limit; one that left, at once.
    QVERIFY2(leaves ? savedFor < 15000 : savedFor >= 5000 && savedFor < 15000,
             qPrintable(QString::number(savedFor)));
    QVERIFY(!w.Busy());
    QVERIFY(w.bnSave->isEnabled());
    QVERIFY(w.meResult->Text() == viewBefore);
    QVERIFY(QFileInfo(target).exists());
    struct stat info;
    QCOMPARE(lstat(QFile::encodeName(target).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
  }
};

QTEST_MAIN(SaveStreamTest)
#include "SaveStreamTest.moc"
