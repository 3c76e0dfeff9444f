// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the window's Save by the characters its view holds: an emoji and another script
// typed and pasted into the view, drawn, and saved as UTF-8 or as Windows-1251 with "?"; text
// that Windows-1251 holds whole saved as ever, through a dialog with its one file type.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "tests/support/WorkedExample.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/Memo.h"
#include "ui/controls/SaveDialog.h"
#include "ui/fMain.h"

using namespace pairloom;

namespace {

const QString kEmoji = QString::fromUcs4(U"\U0001F600");
// Georgian: no Windows-1251 byte, drawn from a font other than the view's own.
const QString kGeorgian = QStringLiteral("\u10E5\u10D0");

QByteArray WorkedExampleBytes() {
  return QByteArray::fromStdString(pairloom::testing::WorkedExampleBytes());
}

// Pixels of the view drawn in a saturated colour: the colour emoji's, as the text is black.
int ColouredPixels(TMemo* view) {
  const QImage image = view->viewport()->grab().toImage();
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.hsvSaturation() > 100 && c.value() > 100) ++coloured;
    }
  return coloured;
}

// As the user's right click in the view and click on its menu's Paste.
void PasteThroughContextMenu(TMemo* view) {
  const QPoint at = view->viewport()->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  QMenu* menu = nullptr;
  QTRY_VERIFY2_WITH_TIMEOUT((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())),
                            "the view's context menu never came up", test::kModalWaitMs);
  QAction* paste = nullptr;
  for (QAction* action : menu->actions())
    if (action->objectName() == QStringLiteral("edit-paste")) paste = action;
  QVERIFY2(paste != nullptr && paste->isEnabled(), "no usable Paste in the view's context menu");
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
  QTRY_VERIFY2_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr,
                            "the view's context menu stayed up after Paste", test::kModalWaitMs);
}

// What one Save's dialog offered.
struct Offer {
  QStringList types;
  QString chosen;
  QStringList shown;  // the type box's entries as the user sees them, top first
  QString shownChosen;
};

// Saves the view through the window's Save button into `path`, in the file type `type` (the
// dialog's own choice when empty), and says what the dialog offered.
Offer SaveAs(TfmMain& w, const QString& path, const QString& type = QString()) {
  Offer offer;
  test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
    offer.types = d->nameFilters();
    offer.chosen = d->selectedNameFilter();
    if (const auto* box = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
      for (int i = 0; i < box->count(); ++i) offer.shown << box->itemText(i);
      offer.shownChosen = box->currentText();
    }
    test::EnterName(d, path);
    if (!type.isEmpty()) test::ChooseFileType(d, type);
    // A file saved before is replaced: the dialog asks first.
    if (QFileInfo::exists(path))
      test::OnNextModal<QMessageBox>(
          [](QMessageBox* box) { test::ClickButton(box, QMessageBox::Yes); });
    test::PressAccept(d);
  });
  QTest::mouseClick(w.bnSave, Qt::LeftButton);
  return offer;
}

}  // namespace

class SaveEncodingTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  // An emoji committed by an input method and another script pasted through the context menu
  // are drawn, the emoji in colour; the dialog then offers UTF-8, chosen, and Windows-1251.
  void typedAndPastedCharactersSavedInEitherType() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(w.meResult->LineCount(), 12);
    QCOMPARE(ColouredPixels(w.meResult), 0);

    w.meResult->setFocus();
    QTest::keyClick(w.meResult, Qt::Key_Home, Qt::ControlModifier);
    QInputMethodEvent commit;
    commit.setCommitString(kEmoji);
    QApplication::sendEvent(w.meResult, &commit);
    QApplication::clipboard()->setText(kGeorgian + QStringLiteral(" "));
    PasteThroughContextMenu(w.meResult);
    const QString added = kEmoji + kGeorgian + QStringLiteral(" ");
    QCOMPARE(QString::fromStdString(w.meResult->TextUtf8()).left(added.size()), added);
    QVERIFY2(ColouredPixels(w.meResult) > 20, "no colour drawn for the emoji");

    QTemporaryDir out;
    const QString utf8Path = out.filePath(QStringLiteral("utf8.txt"));
    const Offer offer = SaveAs(w, utf8Path);
    // The preselected type heads the list.
    QCOMPARE(offer.types, (QStringList{TSaveDialog::Utf8Filter(), TSaveDialog::Filter()}));
    QCOMPARE(offer.chosen, TSaveDialog::Utf8Filter());
    QCOMPARE(offer.shown, offer.types);
    QCOMPARE(offer.shownChosen, offer.shown.value(0));
    QVERIFY(!w.Busy());
    QVERIFY(!w.meResult->IsModified());
    // No byte-order mark, CR LF as in a Windows-1251 file.
    QCOMPARE(test::ReadFile(utf8Path),
             added.toUtf8() + Cp1251ToQString(WorkedExampleBytes().toStdString()).toUtf8());

    const QString cp1251Path = out.filePath(QStringLiteral("cp1251.txt"));
    SaveAs(w, cp1251Path, TSaveDialog::Filter());
    QCOMPARE(test::ReadFile(cp1251Path), "??? " + WorkedExampleBytes());

    // Choosing again replaces the file in the type chosen now.
    SaveAs(w, cp1251Path, TSaveDialog::Utf8Filter());
    QCOMPARE(test::ReadFile(cp1251Path), test::ReadFile(utf8Path));
  }

  // Text Windows-1251 holds whole, Cyrillic typed in included, or once the characters it lacks
  // are deleted again: one file type, the bytes as ever.
  void windows1251TextOffersItsOneType_data() {
    QTest::addColumn<bool>("emojiTypedAndDeleted");
    QTest::newRow("Cyrillic typed") << false;
    QTest::newRow("emoji typed and deleted") << true;
  }
  void windows1251TextOffersItsOneType() {
    QFETCH(bool, emojiTypedAndDeleted);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    w.meResult->setFocus();
    QTest::keyClick(w.meResult, Qt::Key_End, Qt::ControlModifier);
    test::TypeText(w.meResult, QStringLiteral("Ж€"));
    if (emojiTypedAndDeleted) {
      QInputMethodEvent commit;
      commit.setCommitString(kEmoji);
      QApplication::sendEvent(w.meResult, &commit);
      QVERIFY(w.meResult->HasCharactersOutsideCp1251());
      QTest::keyClick(w.meResult, Qt::Key_Backspace);
    }
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("chat.txt"));
    const Offer offer = SaveAs(w, path);
    QCOMPARE(offer.types, QStringList{TSaveDialog::Filter()});
    QCOMPARE(offer.chosen, TSaveDialog::Filter());
    QCOMPARE(test::ReadFile(path), WorkedExampleBytes() + "\xC6\x88");
  }
};

QTEST_MAIN(SaveEncodingTest)
#include "SaveEncodingTest.moc"
