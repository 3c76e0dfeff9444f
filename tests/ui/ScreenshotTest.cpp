// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the window for a human eye: at its design size after processing the example,
// and in the middle of a long run with the gauge showing. Written to build/screenshots/.
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/Gauge.h"
#include "ui/controls/Memo.h"
#include "ui/fMain.h"

using namespace pairloom;

namespace {

QString ScreenshotFolder() {
  const QString folder = QDir::cleanPath(test::BinFolder() + QStringLiteral("../screenshots"));
  QDir().mkpath(folder);
  return folder + QLatin1Char('/');
}

// Takes the screen's picture of the window when the gauge is about to paint past half way:
// what the screen holds then is what the user sees during the run, including the gauge's
// previous paint.
class HalfWayGrabber : public QObject {
 public:
  HalfWayGrabber(TfmMain& window) : window_(window) { window.gaProgress->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    TGauge& gauge = *window_.gaProgress;
    if (event->type() == QEvent::Paint && picture.isNull() && !grabbing_ &&
        gauge.Progress() * 2 > gauge.MaxValue()) {
      grabbing_ = true;
      busyWhenGrabbed = window_.Busy();
      picture = window_.screen()->grabWindow(window_.winId());
      grabbing_ = false;
    }
    return false;
  }
  QPixmap picture;
  bool busyWhenGrabbed = false;

 private:
  TfmMain& window_;
  bool grabbing_ = false;
};

}  // namespace

class ScreenshotTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  void idleAfterTheExample() {
    TfmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(687, 290));
    QVERIFY(window.bnProcess->isEnabled());
    QTest::mouseClick(window.bnProcess, Qt::LeftButton);
    QCOMPARE(window.meResult->LineCount(), 12);
    const QString path = ScreenshotFolder() + QStringLiteral("idle.png");
    QVERIFY(window.grab().save(path));
  }

  void busyWithTheGauge() {
    QTemporaryDir folder;
    test::WriteMessages(folder.path() + QStringLiteral("/Master"), 300);
    test::WriteMessages(folder.path() + QStringLiteral("/Slave"), 300);
    TfmMain window((folder.path() + QLatin1Char('/')).toStdString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    HalfWayGrabber grabber(window);
    QTest::mouseClick(window.bnProcess, Qt::LeftButton);
    QVERIFY(!grabber.picture.isNull());
    QVERIFY(grabber.busyWhenGrabbed);
    QVERIFY(grabber.picture.save(ScreenshotFolder() + QStringLiteral("busy.png")));
  }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
