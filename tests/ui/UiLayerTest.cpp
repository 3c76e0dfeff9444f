// Tests of our layer over Qt: the result view's lines and bytes, the gauge, anchors, the error
// box and its wrapper, and the save and folder dialogs.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <stdexcept>

#include "UiTestSupport.h"
#include "base/Errors.h"
#include "ui/controls/Anchors.h"
#include "ui/controls/FolderDialog.h"
#include "ui/controls/Gauge.h"
#include "ui/controls/Memo.h"
#include "ui/controls/SaveDialog.h"

using namespace pairloom;

namespace {

using Lines = std::vector<std::string>;

class CountingGauge : public TGauge {
 public:
  using TGauge::TGauge;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    TGauge::paintEvent(event);
  }
};

std::string AllBytesButCrLf() {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n') bytes += static_cast<char>(b);
  return bytes;
}

void ClickButton(QMessageBox* box, QMessageBox::StandardButton which) {
  QAbstractButton* button = box->button(which);
  QVERIFY(button != nullptr);
  button->click();
}

// As the user's click on the dialog's Save or Choose button.
void PressAccept(QFileDialog* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  QVERIFY(box != nullptr);
  QPushButton* button =
      box->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                  : QDialogButtonBox::Open);
  QVERIFY(button != nullptr && button->isEnabled());
  button->click();
}

}  // namespace

Q_DECLARE_METATYPE(Lines)

class UiLayerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QApplication::setApplicationDisplayName(QStringLiteral("Pairloom"));
    // Qt's file dialog keeps its history in the user's settings; keep the tests' apart.
    QStandardPaths::setTestModeEnabled(true);
  }

  // Lines added one by one and lines gathered during a run give the same view.
  void memoLineSemantics_data() {
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<bool>("gathered");
    QTest::addColumn<QByteArray>("text");
    for (const bool gathered : {false, true}) {
      const char* how = gathered ? "gathered" : "one by one";
      QTest::addRow("no lines, %s", how) << Lines{} << gathered << QByteArray();
      QTest::addRow("x, %s", how) << Lines{"x"} << gathered << QByteArray("x\r\n");
      QTest::addRow("two blanks, %s", how) << Lines{"", ""} << gathered << QByteArray("\r\n\r\n");
      QTest::addRow("header, blank, tab, %s", how)
          << Lines{"05.03.2008", "", "10:15, a:\t"} << gathered
          << QByteArray("05.03.2008\r\n\r\n10:15, a:\t\r\n");
    }
  }
  void memoLineSemantics() {
    QFETCH(Lines, lines);
    QFETCH(bool, gathered);
    QFETCH(QByteArray, text);
    TMemo memo;
    memo.AddLine("left from before");
    {
      std::optional<TMemo::GatherLines> gather;
      if (gathered) gather.emplace(memo);
      memo.ClearLines();
      QCOMPARE(memo.LineCount(), 0);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        memo.AddLine(lines[i]);
        QCOMPARE(memo.LineCount(), static_cast<int>(i + 1));
      }
    }
    QCOMPARE(memo.LineCount(), static_cast<int>(lines.size()));
    QCOMPARE(QByteArray::fromStdString(memo.Text()), text);
  }

  // Long runs fill a fresh document beside the run, in chunks, which then replaces the view's:
  // the view must come out of it with its settings, editable, and with nothing to undo.
  void memoFilledBesideARunKeepsTheViewsSettings() {
    TMemo memo;
    memo.setFont(QFont(QStringLiteral("Arial Narrow"), 10));
    memo.setTabStopDistance(40);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    std::string expected;
    for (int run = 0; run < 3; ++run) {
      TMemo::GatherLines gather(memo);
      memo.ClearLines();
      if (run == 2) {  // a second clear within one run starts over
        memo.AddLine("dropped");
        memo.ClearLines();
      }
      expected.clear();
      for (int i = 0; i < 5000; ++i) {
        const std::string line = "run " + std::to_string(run) + ", line " + std::to_string(i) +
                                 ":\t\xCF\xF0\xE8\xE2\xE5\xF2 \xA0 text";
        memo.AddLine(line);
        expected += line + "\r\n";
      }
      QCOMPARE(memo.LineCount(), 5000);
    }
    QCOMPARE(memo.LineCount(), 5000);
    QCOMPARE(memo.Text(), expected);
    QCOMPARE(memo.lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(memo.document()->defaultFont(), memo.font());
    QCOMPARE(memo.tabStopDistance(), 40.0);
    QCOMPARE(memo.document()->defaultTextOption().wrapMode(), QTextOption::NoWrap);
    QVERIFY(!memo.document()->isUndoAvailable());

    memo.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&memo, QStringLiteral("!"));
    QCOMPARE(memo.Text(), "!" + expected);
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.Text(), expected);
  }

  void memoKeepsEveryByteButCrLf() {
    const std::string line = AllBytesButCrLf();
    for (const bool gathered : {false, true}) {
      TMemo memo;
      {
        std::optional<TMemo::GatherLines> gather;
        if (gathered) gather.emplace(memo);
        memo.ClearLines();
        memo.AddLine(line);
        memo.AddLine(line);
      }
      QCOMPARE(memo.LineCount(), 2);
      const std::string text = memo.Text();
      QCOMPARE(text.size(), 2 * (line.size() + 2));
      for (std::size_t i = 0; i < line.size(); ++i)
        QVERIFY2(
            text[i] == line[i] && text[line.size() + 2 + i] == line[i],
            qPrintable(QStringLiteral("byte 0x%1")
                           .arg(static_cast<unsigned char>(line[i]), 2, 16, QLatin1Char('0'))));
    }
  }

  void memoTypedText() {
    TMemo memo;
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    test::TypeText(&memo, QStringLiteral("ab"));
    QTest::keyClick(&memo, Qt::Key_Return);
    test::TypeText(&memo, QStringLiteral("Жc"));
    QCOMPARE(memo.Text(), std::string("ab\r\n\xC6"
                                      "c"));
    QCOMPARE(memo.LineCount(), 2);
    QTest::keyClick(&memo, Qt::Key_Return);
    QCOMPARE(memo.LineCount(), 2);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.Text(), std::string("ab\r\n\xC6"));
    // Characters Windows-1251 lacks become "?", a surrogate pair as one.
    memo.setPlainText(QStringLiteral("A\u2713B") + QString::fromUcs4(U"\U0001F600") +
                      QStringLiteral("C\u20AC\u00A0"));
    QCOMPARE(memo.Text(), std::string("A?B?C\x88\xA0"));
  }

  void memoKeepsGatheredLinesAfterAFailure() {
    TMemo memo;
    memo.AddLine("earlier");
    try {
      TMemo::GatherLines gather(memo);
      memo.ClearLines();
      memo.AddLine("one");
      memo.AddLine("");
      throw EReadError();
    } catch (const EReadError&) {
    }
    QCOMPARE(memo.Text(), std::string("one\r\n\r\n"));
    QCOMPARE(memo.LineCount(), 2);
    // A run that fails before it clears the view leaves the view as it was.
    try {
      TMemo::GatherLines gather(memo);
      throw EReadError();
    } catch (const EReadError&) {
    }
    QCOMPARE(memo.Text(), std::string("one\r\n\r\n"));
  }

  void gaugeProgressAndPercentage() {
    TGauge gauge;
    gauge.SetMaxValue(3);
    gauge.SetProgress(0);
    QCOMPARE(gauge.PercentDone(), 0);
    gauge.Advance(1);
    QCOMPARE(gauge.PercentDone(), 33);
    gauge.Advance(1);
    QCOMPARE(gauge.PercentDone(), 66);
    gauge.Advance(1);
    QCOMPARE(gauge.PercentDone(), 100);
    gauge.Advance(5);
    QCOMPARE(gauge.Progress(), 3);
    gauge.SetMaxValue(0);
    QCOMPARE(gauge.PercentDone(), 0);
  }

  // Advance paints at once, but only when what the bar shows changes.
  void gaugePaintsOnlyChanges() {
    QWidget window;
    window.resize(440, 40);
    CountingGauge gauge(&window);
    gauge.setGeometry(8, 8, 425, 25);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    gauge.SetProgress(0);
    gauge.SetMaxValue(100000);
    QCoreApplication::processEvents();
    const int before = gauge.paints;
    int changes = 0;
    int lastPercent = gauge.PercentDone();
    for (int i = 0; i < 100000; ++i) {
      const int paints = gauge.paints;
      gauge.Advance(1);
      if (gauge.PercentDone() != lastPercent) {
        ++changes;
        QVERIFY2(gauge.paints == paints + 1, "a new percentage is painted at once");
        lastPercent = gauge.PercentDone();
      }
    }
    QCOMPARE(changes, 100);
    // One paint per new percentage or new pixel of the 423-pixel fill, far from one a message.
    QVERIFY2(gauge.paints - before <= 100 + 423 + 1,
             qPrintable(QString::number(gauge.paints - before)));

    const QImage image = gauge.grab().toImage();
    QCOMPARE(image.pixelColor(5, 3), QColor(166, 202, 240));
    gauge.SetProgress(50000);
    const QImage half = gauge.grab().toImage();
    QCOMPARE(half.pixelColor(100, 3), QColor(166, 202, 240));
    QCOMPARE(half.pixelColor(400, 3), QColor(Qt::white));
    QVERIFY(half.pixelColor(0, 12) != QColor(Qt::white));  // the single border
  }

  void anchorsKeepDistances_data() {
    QTest::addColumn<int>("anchors");
    QTest::addColumn<QRect>("expected");
    // Child at 10, 20, 50 × 30 in 200 × 100, then the container grows to 300 × 160.
    QTest::newRow("left top") << int(Anchor::Left | Anchor::Top) << QRect(10, 20, 50, 30);
    QTest::newRow("left top right")
        << int(Anchor::Left | Anchor::Top | Anchor::Right) << QRect(10, 20, 150, 30);
    QTest::newRow("right bottom") << int(Anchor::Right | Anchor::Bottom) << QRect(110, 80, 50, 30);
    QTest::newRow("all four") << int(Anchor::Left | Anchor::Top | Anchor::Right | Anchor::Bottom)
                              << QRect(10, 20, 150, 90);
    QTest::newRow("left right bottom")
        << int(Anchor::Left | Anchor::Right | Anchor::Bottom) << QRect(10, 80, 150, 30);
  }
  void anchorsKeepDistances() {
    QFETCH(int, anchors);
    QFETCH(QRect, expected);
    QWidget container;
    container.resize(200, 100);
    QWidget child(&container);
    child.setGeometry(10, 20, 50, 30);
    SetAnchors(&child, Anchors::fromInt(anchors));
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    container.resize(300, 160);
    QTRY_COMPARE(child.geometry(), expected);
    container.resize(200, 100);
    QTRY_COMPARE(child.geometry(), QRect(10, 20, 50, 30));
  }

  void errorBoxFullStopRule_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QByteArray("Stream read error")
                            << QStringLiteral("Stream read error.");
    QTest::newRow("digit") << QByteArray("code 5") << QStringLiteral("code 5.");
    QTest::newRow("full stop") << QByteArray("Done.") << QStringLiteral("Done.");
    QTest::newRow("blank") << QByteArray("Done ") << QStringLiteral("Done ");
    QTest::newRow("bang") << QByteArray("Oops!") << QStringLiteral("Oops!");
    QTest::newRow("paren") << QByteArray("(x)") << QStringLiteral("(x)");
    QTest::newRow("slash") << QByteArray("a/") << QStringLiteral("a/.");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("utf-8 path") << QByteArray("Cannot open file \"/tmp/\xD0\xB6\". No such file")
                                << QStringLiteral("Cannot open file \"/tmp/ж\". No such file.");
  }
  void errorBoxFullStopRule() {
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    test::ErrorRecorder errors;
    bool cleanedUp = false;
    RunHandler([&] {
      struct Cleanup {
        bool& done;
        ~Cleanup() { done = true; }
      } cleanup{cleanedUp};
      throw EConvertError(message.toStdString());
    });
    QVERIFY(cleanedUp);
    QCOMPARE(errors.texts, QStringList{shown});
  }

  void wrapperCatchesEveryFailure() {
    test::ErrorRecorder errors;
    RunHandler([] { throw std::runtime_error("bad thing"); });
    RunHandler([] { throw 42; });
    RunHandler([] {});
    QCOMPARE(errors.texts.size(), 2);
    QCOMPARE(errors.texts[0], QStringLiteral("bad thing."));
    QVERIFY(!errors.texts[1].isEmpty());
  }

  void errorBoxLooksRightAndReleasesTheMouse() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.grabMouse();
    QCOMPARE(QWidget::mouseGrabber(), &window);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* grabberWhileShown = &window;
    test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      grabberWhileShown = QWidget::mouseGrabber();
      ClickButton(box, QMessageBox::Ok);
    });
    ShowErrorMessage("Stream write error");
    QCOMPARE(title, QStringLiteral("Pairloom"));
    QCOMPARE(text, QStringLiteral("Stream write error."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(grabberWhileShown, nullptr);
  }

  void saveDialogSettings() {
    QWidget owner;
    TSaveDialog dialog(&owner);
    QVERIFY(dialog.FileNameText().isEmpty());
    const std::unique_ptr<QFileDialog> d = dialog.CreateDialog();
    QCOMPARE(d->parentWidget(), &owner);
    QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(d->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(d->nameFilters(), QStringList{QStringLiteral("Text Files (*.txt)")});
    QCOMPARE(d->selectedNameFilter(), QStringLiteral("Text Files (*.txt)"));
    QCOMPARE(d->defaultSuffix(), QStringLiteral("txt"));
    QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(!d->testOption(QFileDialog::ReadOnly));
    QVERIFY(d->isSizeGripEnabled());
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);
  }

  // A bare name gets ".txt"; the next Save offers the path chosen before; cancel keeps it.
  void saveDialogChoosesAndOffersAgain() {
    QTemporaryDir folder;
    QWidget owner;
    TSaveDialog dialog(&owner);
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      d->setDirectory(folder.path());
      d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("report"));
      PressAccept(d);
    });
    QVERIFY(dialog.Execute());
    const QString chosen = folder.path() + QStringLiteral("/report.txt");
    QCOMPARE(dialog.FileNameText(), chosen);
    QCOMPARE(dialog.FileName(), chosen.toStdString());

    QString offered;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      offered = d->selectedFiles().value(0);
      d->reject();
    });
    QVERIFY(!dialog.Execute());
    QCOMPARE(offered, chosen);
    QCOMPARE(dialog.FileNameText(), chosen);
  }

  void saveDialogRefusesAMissingFolder() {
    QTemporaryDir folder;
    QWidget owner;
    TSaveDialog dialog(&owner);
    QString warning;
    bool stayedOpen = false;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      test::SelectFile(d, folder.path() + QStringLiteral("/missing/x.txt"));
      test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
        warning = box->text();
        ClickButton(box, QMessageBox::Ok);
      });
      PressAccept(d);
      stayedOpen = d->isVisible();
      d->reject();
    });
    QVERIFY(!dialog.Execute());
    QVERIFY(stayedOpen);
    QVERIFY2(warning.contains(folder.path() + QStringLiteral("/missing")), qPrintable(warning));
    QVERIFY(dialog.FileNameText().isEmpty());
  }

  void saveDialogAsksBeforeReplacing() {
    QTemporaryDir folder;
    const QString existing = folder.path() + QStringLiteral("/old.txt");
    test::WriteFile(existing, "old");
    QWidget owner;
    TSaveDialog dialog(&owner);
    int questions = 0;
    bool openAfterNo = false;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      test::SelectFile(d, existing);
      test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
        ++questions;
        ClickButton(box, QMessageBox::No);
      });
      PressAccept(d);
      openAfterNo = d->isVisible();
      test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
        ++questions;
        ClickButton(box, QMessageBox::Yes);
      });
      PressAccept(d);
    });
    QVERIFY(dialog.Execute());
    QVERIFY(openAfterNo);
    QCOMPARE(questions, 2);
    QCOMPARE(dialog.FileNameText(), existing);
  }

  void folderDialogStartsInTheFolderAndReturnsIt() {
    QTemporaryDir folder;
    QWidget owner;
    const QString prompt = QStringLiteral("Выбарите каталог с текстовыми файлами:");
    QString title, shownFolder;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      title = d->windowTitle();
      shownFolder = d->directory().absolutePath();
      PressAccept(d);
    });
    QString chosen;
    QVERIFY(ChooseFolderWithDialog(&owner, prompt, folder.path() + QLatin1Char('/'), chosen));
    QCOMPARE(title, prompt);
    QCOMPARE(shownFolder, folder.path());
    QCOMPARE(chosen, folder.path());

    test::OnNextModal<QFileDialog>([&](QFileDialog* d) { d->reject(); });
    QString untouched = QStringLiteral("keep");
    QVERIFY(!ChooseFolderWithDialog(&owner, prompt, folder.path(), untouched));
    QCOMPARE(untouched, QStringLiteral("keep"));
  }
};

QTEST_MAIN(UiLayerTest)
#include "UiLayerTest.moc"
