// SPDX-License-Identifier: GPL-3.0-or-later
// The window at a scale factor that makes the design's size too big for the screen (the test
// runs under QT_SCALE_FACTOR with a small screen of its own): placed and sized within the
// screen's available area, and the result view's frame drawn whole on the screen.
#include <QBackingStore>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>
#include <optional>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/Memo.h"
#include "ui/fMain.h"

using namespace pairloom;

namespace {

// The view's frame edges on the screen's picture of the window, in device pixels: for each
// side, whether a pixel of the frame's colour lies within the outermost two device pixels of
// the view. The frame is darker than both the window's background and the view's white.
struct FrameEdges {
  bool top = false, bottom = false, left = false, right = false;
};

FrameEdges ViewFrameOnScreen(TfmMain& window) {
  // What the window's surface holds, in device pixels: what the screen is shown. (The offscreen
  // screen's own grab cuts a scaled window to its size in device-independent pixels.)
  QPaintDevice* surface = window.backingStore()->paintDevice();
  if (surface == nullptr || surface->devType() != QInternal::Image) return FrameEdges{};
  const QImage image = *static_cast<QImage*>(surface);
  const qreal ratio = image.devicePixelRatio();
  const QRect view = window.meResult->geometry();
  // The view's device rectangle, rounded outwards; its edges lie within it.
  const int top = static_cast<int>(view.top() * ratio);
  const int bottom = static_cast<int>(std::ceil((view.bottom() + 1) * ratio)) - 1;
  const int left = static_cast<int>(view.left() * ratio);
  const int right = static_cast<int>(std::ceil((view.right() + 1) * ratio)) - 1;
  const int background = qGray(image.pixel(left - 3, (top + bottom) / 2));
  const auto frameColour = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
           qGray(image.pixel(x, y)) < background - 25;
  };
  const auto rowHasFrame = [&](int yFrom, int yTo) {
    for (int y = yFrom; y <= yTo; ++y)
      if (frameColour((left + right) / 3, y)) return true;
    return false;
  };
  const auto columnHasFrame = [&](int xFrom, int xTo) {
    for (int x = xFrom; x <= xTo; ++x)
      if (frameColour(x, (top + bottom) / 2)) return true;
    return false;
  };
  FrameEdges edges;
  edges.top = rowHasFrame(top, top + 1);
  edges.bottom = rowHasFrame(bottom - 1, bottom);
  edges.left = columnHasFrame(left, left + 1);
  edges.right = columnHasFrame(right - 1, right);
  return edges;
}

}  // namespace

class ScaledWindowTest : public test::WindowTest {
  Q_OBJECT

 protected:
  void SetUpTestCase() override {
    // The scale and the screen this program is run with make the design's size too wide.
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen != nullptr);
    QVERIFY2(screen->availableGeometry().width() < 687 + 8,
             qPrintable(
                 QStringLiteral("the screen is %1 wide").arg(screen->availableGeometry().width())));
  }

 private Q_SLOTS:
  void windowStartsWithinTheScreen() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QRect area = w.screen()->availableGeometry();
    QVERIFY2(area.contains(w.frameGeometry()),
             qPrintable(QStringLiteral("window %1,%2 %3x%4 on %5x%6")
                            .arg(w.frameGeometry().x())
                            .arg(w.frameGeometry().y())
                            .arg(w.frameGeometry().width())
                            .arg(w.frameGeometry().height())
                            .arg(area.width())
                            .arg(area.height())));
    QVERIFY(w.width() >= w.minimumWidth());
    QVERIFY(w.width() < 687);
    // The height fits, so it is the design's.
    QCOMPARE(w.height(), 290);
    // Still laid out by the design's rules at its new width.
    QCOMPARE(w.bnExit->geometry().right(), w.width() - 9);
    QCOMPARE(w.gbSlave->geometry().right(), 2 * ((w.width() - 24) / 2) + 16 - 1);
  }

  // Heights of both parities: at 1.5 every other one ends the view on a whole device pixel,
  // where the viewport covered the bottom line.
  void viewFrameDrawnWhole_data() {
    QTest::addColumn<int>("height");
    for (int height : {289, 290, 291, 292}) QTest::addRow("height %d", height) << height;
  }
  void viewFrameDrawnWhole() {
    QFETCH(int, height);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(w.meResult->LineCount(), 12);
    w.resize(w.width(), height);
    QTRY_COMPARE(w.height(), height);
    // Repainted in parts too, as the caret and the user's typing repaint it.
    w.meResult->setFocus();
    QTest::keyClick(w.meResult, Qt::Key_End);
    QTRY_VERIFY2(ViewFrameOnScreen(w).bottom, "no bottom border under the view");
    const FrameEdges edges = ViewFrameOnScreen(w);
    QVERIFY(edges.top);
    QVERIFY(edges.left);
    QVERIFY(edges.right);
  }
};

QTEST_MAIN(ScaledWindowTest)
#include "ScaledWindowTest.moc"
