// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of what the window draws, read from its pixels: label and edit texts on one baseline,
// the group boxes' frames around their content, the default button's look following the key
// that Enter would press, and room around every button caption.
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QtTest>
#include <optional>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/GroupBox.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

bool Dark(const QImage& image, int x, int y, int threshold) {
  return qGray(image.pixel(x, y)) < threshold;
}

// The first and last row of `area` holding a pixel darker than `threshold`.
std::optional<std::pair<int, int>> DarkRows(const QImage& image, const QRect& area,
                                            int threshold = 110) {
  std::optional<std::pair<int, int>> rows;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (Dark(image, x, y, threshold)) {
        if (!rows) rows.emplace(y, y);
        rows->second = y;
        break;
      }
  return rows;
}

// The first and last column of `area` holding a pixel darker than `threshold`.
std::optional<std::pair<int, int>> DarkColumns(const QImage& image, const QRect& area,
                                               int threshold) {
  std::optional<std::pair<int, int>> columns;
  for (int x = area.left(); x <= area.right(); ++x)
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (Dark(image, x, y, threshold)) {
        if (!columns) columns.emplace(x, x);
        columns->second = x;
        break;
      }
  return columns;
}

// The pixels within two of the edges: what a button's frame is made of.
QList<QRgb> Ring(const QImage& image) {
  QList<QRgb> ring;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (x < 2 || y < 2 || x >= image.width() - 2 || y >= image.height() - 2)
        ring << image.pixel(x, y);
  return ring;
}

QImage Picture(QWidget* widget) { return widget->grab().toImage(); }

}  // namespace

class LooksTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  // The bottom of the letters (none has a descender) is the baseline.
  void labelsShareTheirEditsBaseline_data() {
    QTest::addColumn<bool>("folderRow");
    QTest::newRow("name") << false;
    QTest::newRow("folder") << true;
  }
  void labelsShareTheirEditsBaseline() {
    QFETCH(bool, folderRow);
    TfmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TfmPerson* panel = window.fmMasterPerson;
    QLabel* label = folderRow ? panel->laDirectory : panel->laName;
    QLineEdit* edit = folderRow ? panel->edDirectory : panel->edName;
    edit->setText(label->text().chopped(1));  // "Имя", "Каталог"
    edit->setCursorPosition(0);
    edit->clearFocus();
    const QImage image = Picture(panel);

    const auto labelRows = DarkRows(image, label->geometry());
    // Inside the edit's frame, over its first letters.
    const QRect text = edit->geometry().adjusted(3, 3, 0, -3);
    const auto editRows = DarkRows(image, QRect(text.topLeft(), QSize(30, text.height())));
    QVERIFY(labelRows && editRows);
    QCOMPARE(labelRows->second, editRows->second);
    // Both are drawn whole, not clipped: the label's row is its edit's.
    QCOMPARE(label->geometry().top(), edit->geometry().top());
    QVERIFY(labelRows->first > label->geometry().top());
  }

  // The frame's top edge passes through the caption, and the content sits in the middle of
  // what the frame holds, not pushed up against its top.
  void groupBoxFrameRunsThroughItsCaption() {
    TfmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (QGroupBox* box : {window.gbMaster, window.gbSlave}) {
      const QImage image = Picture(box);
      // A column right of the caption: its darker rows are the frame's top and bottom edges.
      const auto frame = DarkRows(image, QRect(box->width() - 20, 0, 1, box->height()), 200);
      // The caption's letters, over " Ведущий: " or " Ведомый: ", where the frame's edge is
      // interrupted: every pixel that differs clearly from the box's background.
      const int background = qGray(image.pixel(box->width() / 2, 2));
      std::optional<std::pair<int, int>> caption;
      for (int y = 0; y < 24; ++y)
        for (int x = 14; x < 50; ++x)
          if (std::abs(qGray(image.pixel(x, y)) - background) > 60) {
            if (!caption) caption.emplace(y, y);
            caption->second = y;
          }
      QVERIFY(frame && caption);
      QVERIFY2(caption->first < frame->first && frame->first < caption->second,
               qPrintable(QStringLiteral("caption rows %1-%2, frame top %3")
                              .arg(caption->first)
                              .arg(caption->second)
                              .arg(frame->first)));
      const TfmPerson* panel =
          box == window.gbMaster ? window.fmMasterPerson : window.fmSlavePerson;
      const int firstEditTop = panel->y() + panel->edName->y();
      const int lastEditBottom = panel->y() + panel->edDirectory->geometry().bottom();
      const int above = firstEditTop - frame->first;
      const int below = frame->second - lastEditBottom;
      QVERIFY2(above >= below - 2 && below > 4,
               qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
      QCOMPARE(box->geometry().height(), 85);
      QCOMPARE(panel->geometry().topLeft(), QPoint(8, 16));
    }
  }

  // The caption is drawn from the colour group of the box's state, so that a disabled box shows
  // as disabled.
  void groupBoxCaptionFollowsItsState() {
    QWidget window;
    window.resize(220, 100);
    TGroupBox box(QStringLiteral(" Ведущий: "), &window);
    box.setGeometry(8, 8, 200, 85);
    QPalette palette = box.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
      palette.setColor(group, QPalette::WindowText, QColor(0, 0, 255));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 0, 0));
    box.setPalette(palette);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto colours = [&box] {
      QSet<QRgb> seen;
      const QImage image = Picture(&box);
      const QRect caption = box.CaptionRect();
      for (int y = caption.top(); y <= caption.bottom(); ++y)
        for (int x = caption.left(); x <= caption.right(); ++x) seen << image.pixel(x, y);
      return seen;
    };
    QVERIFY(colours().contains(qRgb(0, 0, 255)));
    box.setEnabled(false);
    const QSet<QRgb> disabled = colours();
    QVERIFY(!disabled.contains(qRgb(0, 0, 255)));
    QVERIFY(disabled.contains(qRgb(255, 0, 0)));
  }

  // Enter presses Process from the edits and a push button when that has the focus; the
  // button that Enter would press is the one drawn as the default.
  void defaultLookFollowsEnter() {
    TfmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(window.bnProcess->isEnabled());
    QTRY_VERIFY(window.fmMasterPerson->edName->hasFocus());
    const QList<QRgb> plain = Ring(Picture(window.bnExit));
    const QList<QRgb> asDefault = Ring(Picture(window.bnProcess));
    QVERIFY2(asDefault != plain, "the default button looks like any other");

    window.bnExit->setFocus();
    QTRY_VERIFY(window.bnExit->hasFocus());
    QCOMPARE(Ring(Picture(window.bnProcess)), plain);

    window.fmSlavePerson->edDirectory->setFocus();
    QTRY_VERIFY(window.fmSlavePerson->edDirectory->hasFocus());
    QCOMPARE(Ring(Picture(window.bnProcess)), asDefault);
    QCOMPARE(Ring(Picture(window.bnExit)), plain);
  }

  // Each caption keeps clear of its button's frame on both sides.
  void buttonCaptionsHaveRoom_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("Обработать") << 0;
    QTest::newRow("Сохранить ...") << 1;
    QTest::newRow("Выход") << 2;
  }
  void buttonCaptionsHaveRoom() {
    QFETCH(int, button);
    TfmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPushButton* pushButton =
        QList<QPushButton*>{window.bnProcess, window.bnSave, window.bnExit}[button];
    pushButton->setEnabled(true);
    QCOMPARE(pushButton->size(), QSize(75, 25));
    const QImage image = Picture(pushButton);
    const auto text = DarkColumns(image, QRect(2, 4, 71, 17), 180);
    QVERIFY(text);
    QVERIFY2(
        text->first >= 5 && text->second <= 75 - 1 - 5,
        qPrintable(
            QStringLiteral("caption in columns %1-%2 of 75").arg(text->first).arg(text->second)));
  }
};

QTEST_MAIN(LooksTest)
#include "LooksTest.moc"
