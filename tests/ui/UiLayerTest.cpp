// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of our layer over Qt: the result view's lines and bytes, the gauge, anchors, the error
// box and its wrapper, and the save and folder dialogs.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Errors.h"
#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/Anchors.h"
#include "ui/controls/FileDialogParts.h"
#include "ui/controls/FolderDialog.h"
#include "ui/controls/Gauge.h"
#include "ui/controls/Memo.h"
#include "ui/controls/SaveDialog.h"
#include "ui/controls/Translations.h"

using namespace pairloom;

namespace {

using Lines = std::vector<std::string>;

// Counts the paint events that are delivered and then lets the gauge draw as usual, so the
// pictures taken from it stay real.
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

// The result has 254 bytes and starts with a zero byte, so it must be handled by its length and
// not as a C string. CR and LF are left out because they end lines in the view.
std::string AllBytesButCrLf() {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n') bytes += static_cast<char>(b);
  return bytes;
}

// A folder with the entries that trap a dialog reading contents: a FIFO, whose open blocks
// until a writer comes, and files whose contents contradict their names.
class TrapFolder {
 public:
  // A failed QVERIFY returns from this constructor only, which leaves a half-built object; the
  // destructor copes with that. The entries are created before the watch is added, so making them
  // is not reported as opening them.
  TrapFolder() {
    QVERIFY(dir_.isValid());
    fifo_ = QFile::encodeName(dir_.path() + QStringLiteral("/pipe")).toStdString();
    QVERIFY(mkfifo(fifo_.c_str(), 0600) == 0);
    // A PNG signature under a .txt name: anyone who reads the content gets another type than the
    // name gives. The next file is a shell script with no extension, for the same purpose.
    test::WriteFile(dir_.path() + QStringLiteral("/photo.txt"), "\x89PNG\r\n\x1a\n");
    test::WriteFile(dir_.path() + QStringLiteral("/notes"), "#!/bin/sh\necho\n");
    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    // Every open of an entry in the folder, by anyone.
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(inotify_ >= 0);
    QVERIFY(inotify_add_watch(inotify_, QFile::encodeName(dir_.path()).constData(), IN_OPEN) >= 0);
    // The watchdog: a writer's non-blocking open succeeds only while someone waits to read,
    // and it lets that reader go, so that a regression fails instead of hanging.
    watchdog_ = std::thread([this] {
      while (!stop_) {
        // Opening a FIFO for writing without blocking fails at once while nobody has it open for
        // reading. Success therefore proves a reader, and this open also releases one that is
        // blocked in its own open.
        const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          readerSeen_ = true;
          close(fd);
        }
        usleep(20000);
      }
    });
  }
  ~TrapFolder() {
    // The order matters: the flag ends the thread's loop, and the join waits for it while the path
    // and the flags it uses still exist. The checks on the thread and the descriptor cover a
    // constructor that returned early, as destroying a running std::thread would end the program.
    stop_ = true;
    if (watchdog_.joinable()) watchdog_.join();
    if (inotify_ >= 0) close(inotify_);
  }
  QString Path() const { return dir_.path(); }
  // Once set, the flag stays set for the life of the folder, so it can be asked after the dialog
  // has closed.
  bool FifoOpenedForReading() const { return readerSeen_; }

  // The names of the entries opened since the last call; the folder itself is listed, which
  // shows as an open without a name.
  QStringList OpenedEntries() const {
    // Empties the event queue, so although the method is const, a second call reports only what
    // was opened after the first.
    QStringList names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(inotify_, buffer, sizeof buffer);
      // The descriptor is non-blocking, so an empty queue makes read return -1 and ends the loop
      // instead of waiting for an event.
      if (got <= 0) return names;
      // One read can return several events of different lengths. Each is a fixed header followed
      // by len bytes of name, padding included, so the next one starts at the sum of the two.
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names << QFile::decodeName(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  QTemporaryDir dir_;
  std::string fifo_;
  int inotify_ = -1;
  // Both flags are shared between the test's thread and the watchdog with no lock, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<bool> readerSeen_{false};
  std::thread watchdog_;
};

// Waits until the dialog's folder model lists every entry of `folder` it shows, with the type
// its view asks for.
void WaitForListing(QFileDialog* dialog, const QString& folder, const QStringList& names) {
  QFileSystemModel* model = nullptr;
  // The retrying checks run the event loop while they wait, which lets the model take in what its
  // gatherer thread found. A failure here returns from this function only.
  QTRY_VERIFY((model = dialog->findChild<QFileSystemModel*>()) != nullptr);
  for (const QString& name : names) {
    const QString path = folder + QLatin1Char('/') + name;
    // An entry's index can be valid before its details have arrived, so the type text in column 2
    // and the icon are waited for as well. Both are what a dialog could be tempted to open a file
    // for.
    QTRY_VERIFY2_WITH_TIMEOUT(model->index(path).isValid() &&
                                  !model->index(path, 2).data().toString().isEmpty() &&
                                  !model->index(path).data(Qt::DecorationRole).isNull(),
                              qPrintable(path), 20000);
  }
}

}  // namespace

// Lets QFETCH carry a vector of strings as a test data column.
Q_DECLARE_METATYPE(Lines)

class UiLayerTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  // Lines added one by one and lines gathered during a run give the same view.
  void memoLineSemantics_data() {
    // Every case appears twice, once per way of adding. In the expected text each line ends with
    // CR LF, the last one too: two blank lines give two line ends, and no lines give no text at
    // all.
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
      // The optional makes the gathering scope conditional while keeping its end at the closing
      // brace. The checks after the block thus see the view once gathering is over.
      std::optional<TMemo::GatherLines> gather;
      if (gathered) gather.emplace(memo);
      memo.ClearLines();
      // LineCount must already be right while lines are being gathered, so it is checked inside
      // the scope after the clear and after each line.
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
    // The first run starts from the view's original document, the later ones from a document
    // adopted by the run before. A setting lost in the exchange would show after any of them.
    for (int run = 0; run < 3; ++run) {
      TMemo::GatherLines gather(memo);
      memo.ClearLines();
      if (run == 2) {  // a second clear within one run starts over
        memo.AddLine("dropped");
        memo.ClearLines();
      }
      expected.clear();
      for (int i = 0; i < 5000; ++i) {
        // Each line has a tab, letters above 0x7F and a no-break space (0xA0), so that conversion
        // errors show. The blank after each group of hex escapes also ends the last escape.
        const std::string line = "run " + std::to_string(run) + ", line " + std::to_string(i) +
                                 ":\t\xCF\xF0\xE8\xE2\xE5\xF2 \xA0 text";
        memo.AddLine(line);
        expected += line + "\r\n";
      }
      QCOMPARE(memo.LineCount(), 5000);
    }
    QCOMPARE(memo.LineCount(), 5000);
    QCOMPARE(memo.Text(), expected);
    // SendScintilla asks the editor itself, so this is the state after the documents were
    // exchanged and not a value remembered by the wrapper.
    QCOMPARE(memo.SendScintilla(QsciScintillaBase::SCI_GETWRAPMODE),
             static_cast<long>(QsciScintillaBase::SC_WRAP_NONE));
    QCOMPARE(memo.font(), QFont(QStringLiteral("Arial Narrow"), 10));
    // The editor keeps tab stops with each document.
    QVERIFY2(std::abs(memo.tabStopDistance() - 40.0) < 0.5,
             qPrintable(QString::number(memo.tabStopDistance())));
    QVERIFY(!memo.isUndoAvailable());
    QVERIFY(!memo.isReadOnly());

    // Characters, not bytes, are what the cursor steps over in the adopted document.
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End lands behind the last CR LF, so this Backspace removes that line end. Five steps
    // left then pass " text", which puts the cursor right behind the no-break space.
    QTest::keyClick(&memo, Qt::Key_Backspace);
    for (int i = 0; i < 5; ++i) QTest::keyClick(&memo, Qt::Key_Left);
    QTest::keyClick(&memo, Qt::Key_Backspace);  // the no-break space, two bytes of UTF-8
    // Each line ends in blank, 0xA0, blank, "text", CR, LF, which is 9 bytes. The two deletions
    // leave two blanks and "text" of them. Had the cursor moved by bytes, another character would
    // be gone.
    QCOMPARE(memo.Text(), expected.substr(0, expected.size() - 9) + "  text");
    // The two deletions have cursor movement between them and are separate undo steps, so it takes
    // two undos to get back to the run's text.
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.Text(), expected);

    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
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
      // Each line gains a CR LF: 2 × (254 + 2) = 512 bytes. The second copy starts at index 256,
      // which is the line.size() + 2 used below.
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
    // The literal is split because a hex escape takes in every hex digit that follows: "\xC6c"
    // would be read as one escape. 0xC6 is Ж in Windows-1251.
    QCOMPARE(memo.Text(), std::string("ab\r\n\xC6"
                                      "c"));
    // A last line without a line end counts. The Return that follows only ends that line, so the
    // count stays at 2 because the empty rest behind it is no line.
    QCOMPARE(memo.LineCount(), 2);
    QTest::keyClick(&memo, Qt::Key_Return);
    QCOMPARE(memo.LineCount(), 2);
    // The first Backspace takes back the line end, the second the "c".
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.Text(), std::string("ab\r\n\xC6"));
    // Characters Windows-1251 lacks become "?", a surrogate pair as one.
    memo.setPlainText(QStringLiteral("A\u2713B") + QString::fromUcs4(U"\U0001F600") +
                      QStringLiteral("C\u20AC\u00A0"));
    // The check mark and the emoji each become one "?", while the euro sign and the no-break space
    // exist in Windows-1251 as 0x88 and 0xA0.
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
      // Unwinding destroys the gatherer before the catch block is entered, so the lines gathered
      // so far must reach the view through its destructor.
      throw EReadError();
    } catch (const EReadError&) {
    }
    QCOMPARE(memo.Text(), std::string("one\r\n\r\n"));
    QCOMPARE(memo.LineCount(), 2);
    // A run that fails before it clears the view leaves the view as it was.
    try {
      // With no ClearLines, the end of the gathering must not replace the view by an empty set of
      // lines.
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
    // Percentages are cut, not rounded: one of three is 33, and two of three, 66.7, is 66.
    gauge.Advance(1);
    QCOMPARE(gauge.PercentDone(), 33);
    gauge.Advance(1);
    QCOMPARE(gauge.PercentDone(), 66);
    gauge.Advance(1);
    QCOMPARE(gauge.PercentDone(), 100);
    // Progress stops at the maximum: 3 + 5 stays 3. With a maximum of zero the percentage below is
    // 0, so the division by the maximum has to be avoided.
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
    // A width of 425 less one pixel of border on each side leaves the 423 pixels of fill used in
    // the limit below.
    gauge.setGeometry(8, 8, 425, 25);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    gauge.SetProgress(0);
    gauge.SetMaxValue(100000);
    // Paints still pending from showing the window and setting the values are delivered first, so
    // they do not count against the loop.
    QCoreApplication::processEvents();
    const int before = gauge.paints;
    int changes = 0;
    int lastPercent = gauge.PercentDone();
    for (int i = 0; i < 100000; ++i) {
      const int paints = gauge.paints;
      gauge.Advance(1);
      if (gauge.PercentDone() != lastPercent) {
        ++changes;
        // No event loop runs between the two readings, so a paint that was merely scheduled would
        // not be counted. Exactly one more means that Advance painted directly, and only once.
        QVERIFY2(gauge.paints == paints + 1, "a new percentage is painted at once");
        lastPercent = gauge.PercentDone();
      }
    }
    // From 0 to 100 percent there are 100 changes. The limit below comes to 524 paints for 100000
    // steps.
    QCOMPARE(changes, 100);
    // One paint per new percentage or new pixel of the 423-pixel fill, far from one a message.
    QVERIFY2(gauge.paints - before <= 100 + 423 + 1,
             qPrintable(QString::number(gauge.paints - before)));

    const QImage image = gauge.grab().toImage();
    QCOMPARE(image.pixelColor(5, 3), QColor(166, 202, 240));
    // Half of 423 pixels is about 211, so column 100 lies in the fill and column 400 beyond it.
    gauge.SetProgress(50000);
    const QImage half = gauge.grab().toImage();
    QCOMPARE(half.pixelColor(100, 3), QColor(166, 202, 240));
    QCOMPARE(half.pixelColor(400, 3), QColor(Qt::white));
    QVERIFY(half.pixelColor(0, 12) != QColor(Qt::white));  // the single border
  }

  void anchorsKeepDistances_data() {
    // The flags travel as a plain int, which Qt Test can store without registering a type, and are
    // turned back with fromInt.
    QTest::addColumn<int>("anchors");
    QTest::addColumn<QRect>("expected");
    // Child at 10, 20, 50 × 30 in 200 × 100, then the container grows to 300 × 160.
    QTest::newRow("left top") << int(Anchor::Left | Anchor::Top) << QRect(10, 20, 50, 30);
    // The container grows by 100 × 60. Held at left and right, the child takes the 100 into its
    // width: 50 becomes 150.
    QTest::newRow("left top right")
        << int(Anchor::Left | Anchor::Top | Anchor::Right) << QRect(10, 20, 150, 30);
    // Without left and top the child moves and keeps its size: 10 + 100 = 110 and 20 + 60 = 80.
    QTest::newRow("right bottom") << int(Anchor::Right | Anchor::Bottom) << QRect(110, 80, 50, 30);
    QTest::newRow("all four") << int(Anchor::Left | Anchor::Top | Anchor::Right | Anchor::Bottom)
                              << QRect(10, 20, 150, 90);
    // The two directions are independent: the width stretches to 150, while bottom without top
    // only moves the child down to 80.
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
    // Shown before the resize, as Qt holds back the resize events of a hidden widget until it is
    // shown.
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    container.resize(300, 160);
    QTRY_COMPARE(child.geometry(), expected);
    // Going back to the first size must restore the first rectangle exactly, so no error may build
    // up from one resize to the next.
    container.resize(200, 100);
    QTRY_COMPARE(child.geometry(), QRect(10, 20, 50, 30));
  }

  void errorBoxFullStopRule_data() {
    // A full stop is added after a letter, a digit or a slash, but not after a full stop, a blank,
    // an exclamation mark or a closing bracket. An empty message stays empty.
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
    // The bytes D0 B6 are UTF-8 for ж. Decoded byte by byte they would show as two wrong
    // characters.
    QTest::newRow("utf-8 path") << QByteArray("Cannot open file \"/tmp/\xD0\xB6\". No such file")
                                << QStringLiteral("Cannot open file \"/tmp/ж\". No such file.");
  }
  void errorBoxFullStopRule() {
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    test::ErrorRecorder errors;
    bool cleanedUp = false;
    RunHandler([&] {
      // A local object whose destructor sets the flag shows that the handler's stack is unwound
      // properly when the exception leaves it.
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
    // An int has no message to show, so the test asks only for some text. The third handler throws
    // nothing and must add no box, which is why the count is 2.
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
    // A grab left in place would send the clicks meant for the error box to this window, so it
    // must be gone while the box is up.
    window.grabMouse();
    QCOMPARE(QWidget::mouseGrabber(), &window);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Starts as the window, not as null, so that the check at the end cannot pass unless the
    // handler has run.
    QWidget* grabberWhileShown = &window;
    // Registered before the call, because ShowErrorMessage returns only once the box is closed.
    // The same order holds wherever a modal dialog is expected.
    test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      grabberWhileShown = QWidget::mouseGrabber();
      test::ClickButton(box, QMessageBox::Ok);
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
    // The dialog belongs to this pointer as well as to its parent. Declared after the owner, it is
    // destroyed first and leaves the parent's list of children, so it is not deleted twice.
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
      // The name has no extension, so the default suffix makes it report.txt.
      test::EnterName(d, QStringLiteral("report"));
      test::PressAccept(d);
    });
    QVERIFY(dialog.Execute(false));
    const QString chosen = folder.path() + QStringLiteral("/report.txt");
    QCOMPARE(dialog.FileNameText(), chosen);
    QCOMPARE(dialog.FileName(), chosen.toStdString());

    QString offered;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      offered = d->selectedFiles().value(0);
      d->reject();
    });
    // Rejecting gives false and leaves the stored name alone; the offered path shows that the
    // second dialog was opened with the first one's result.
    QVERIFY(!dialog.Execute(false));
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
      test::EnterName(d, folder.path() + QStringLiteral("/missing/x.txt"));
      // The warning opens inside PressAccept and blocks there, so its handler must be in place
      // before the button is pressed.
      test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
        warning = box->text();
        test::ClickButton(box, QMessageBox::Ok);
      });
      test::PressAccept(d);
      // Read between the refusal and the rejection, as the dialog is closed by the time Execute
      // returns.
      stayedOpen = d->isVisible();
      d->reject();
    });
    QVERIFY(!dialog.Execute(false));
    QVERIFY(stayedOpen);
    QVERIFY2(warning.contains(folder.path() + QStringLiteral("/missing")), qPrintable(warning));
    // A refused name must not be remembered as the chosen file.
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
      test::EnterName(d, existing);
      test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
        ++questions;
        test::ClickButton(box, QMessageBox::No);
      });
      test::PressAccept(d);
      openAfterNo = d->isVisible();
      // A handler serves a single box, so the second question needs its own. Answering No has to
      // return to the open dialog, which the next press of the button depends on.
      test::OnNextModal<QMessageBox>([&](QMessageBox* box) {
        ++questions;
        test::ClickButton(box, QMessageBox::Yes);
      });
      test::PressAccept(d);
    });
    QVERIFY(dialog.Execute(false));
    QVERIFY(openAfterNo);
    QCOMPARE(questions, 2);
    QCOMPARE(dialog.FileNameText(), existing);
  }

  // Neither dialog opens a file of the folder it lists: the FIFO would hang the program.
  void fileDialogsNeverOpenAFile_data() {
    QTest::addColumn<bool>("folderDialog");
    QTest::newRow("save dialog") << false;
    QTest::newRow("folder dialog") << true;
  }
  void fileDialogsNeverOpenAFile() {
    QFETCH(bool, folderDialog);
    TrapFolder folder;
    QWidget owner;
    TSaveDialog saveDialog(&owner);
    bool listed = false;
    QStringList opened;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      // The detail view has a type column and so makes the dialog ask for every entry's type, the
      // request most likely to open a file.
      d->setViewMode(QFileDialog::Detail);
      if (!folderDialog) d->setDirectory(folder.Path());
      // The folder dialog lists folders only, so waiting there for the pipe or the photo would run
      // into the timeout.
      WaitForListing(d, folder.Path(),
                     folderDialog ? QStringList{QStringLiteral("sub")}
                                  : QStringList{QStringLiteral("sub"), QStringLiteral("pipe"),
                                                QStringLiteral("photo.txt")});
      // The dialog looks entries up in order, on its gatherer's thread: once a folder made
      // after the listing shows, everything it would look up about the others has been.
      QVERIFY(QDir(folder.Path()).mkdir(QStringLiteral("zz-later")));
      WaitForListing(d, folder.Path(), {QStringLiteral("zz-later")});
      listed = true;
      opened = folder.OpenedEntries();
      d->reject();
    });
    if (folderDialog) {
      QString chosen;
      QVERIFY(!ChooseFolderWithDialog(&owner, QStringLiteral("p"), folder.Path(), chosen));
    } else {
      QVERIFY(!saveDialog.Execute(false));
    }
    // A failed check inside the handler returns from the handler alone. Without this flag, an
    // early return would leave the opened list empty and look like success.
    QVERIFY(listed);
    QVERIFY2(!folder.FifoOpenedForReading(), "the FIFO was opened for reading");
    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(QLatin1Char(' '))));
  }

  // Types come from names alone: content that says otherwise is not looked at.
  void iconProviderTypesByName() {
    TrapFolder folder;
    const StatOnlyIconProvider provider;
    const QMimeDatabase mime;
    const QFileInfo photo(folder.Path() + QStringLiteral("/photo.txt"));
    // The .txt ending decides and not the PNG signature inside. Likewise the script below has no
    // ending and gets the general binary type in spite of its first line.
    QCOMPARE(provider.type(photo), mime.mimeTypeForName(QStringLiteral("text/plain")).comment());
    QVERIFY(!provider.icon(photo).isNull());
    const QFileInfo script(folder.Path() + QStringLiteral("/notes"));
    QCOMPARE(provider.type(script),
             mime.mimeTypeForName(QStringLiteral("application/octet-stream")).comment());
    const QFileInfo pipe(folder.Path() + QStringLiteral("/pipe"));
    QVERIFY(!provider.type(pipe).isEmpty());
    QVERIFY(!provider.icon(pipe).isNull());
    // Folders have no content to look into, so their type must simply equal that of Qt's own
    // provider.
    QCOMPARE(provider.type(QFileInfo(folder.Path() + QStringLiteral("/sub"))),
             QFileIconProvider().type(QFileInfo(folder.Path() + QStringLiteral("/sub"))));
    QVERIFY(folder.OpenedEntries().isEmpty());
    QVERIFY(!folder.FifoOpenedForReading());
  }

  // Nothing the detail view shows is cut short, in English and in Russian.
  void saveDialogColumnsHoldTheirTexts_data() {
    QTest::addColumn<bool>("russian");
    QTest::newRow("untranslated") << false;
    QTest::newRow("russian") << true;
  }
  void saveDialogColumnsHoldTheirTexts() {
    QFETCH(bool, russian);
    QTranslator* translator = nullptr;
    if (russian) QVERIFY((translator = InstallQtTranslations(QLocale(QLocale::Russian))));
    // The guard runs on every way out, including the early return of a failed QVERIFY, so no
    // translator leaks into later tests. In the untranslated row the pointer is null and only the
    // harmless delete is left.
    const auto removeTranslator = qScopeGuard([translator] {
      if (translator != nullptr) QCoreApplication::removeTranslator(translator);
      delete translator;
    });
    // Qt's dialog restores the widths a previous one left; start from its defaults.
    QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
        .remove(QStringLiteral("FileDialog"));
    QTemporaryDir folder;
    test::WriteFile(folder.path() + QStringLiteral("/transcript.txt"), QByteArray(233, 'x'));
    // 1023 bytes is the largest size still written in bytes and not in KiB, which gives the size
    // column a long text to hold.
    test::WriteFile(folder.path() + QStringLiteral("/big.txt"), QByteArray(1023, 'x'));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("archive")));
    QWidget owner;
    TSaveDialog dialog(&owner);
    QStringList cut;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      d->setViewMode(QFileDialog::Detail);
      d->setDirectory(folder.path());
      WaitForListing(
          d, folder.path(),
          {QStringLiteral("transcript.txt"), QStringLiteral("big.txt"), QStringLiteral("archive")});
      auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
      QVERIFY(view != nullptr);
      QHeaderView* header = view->header();
      // Qt's styles draw an item's text with this margin on both sides, so the column needs the
      // text's width plus twice the margin.
      const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
      auto* model = d->findChild<QFileSystemModel*>();
      for (const QString& name :
           {QStringLiteral("transcript.txt"), QStringLiteral("big.txt"), QStringLiteral("archive")})
        for (int column = 1; column < 4; ++column) {
          const QString text =
              model->index(folder.path() + QLatin1Char('/') + name, column).data().toString();
          // Only columns 1 to 3 are measured for the entries; the name column is checked by its
          // title alone, in the loop below.
          if (view->fontMetrics().horizontalAdvance(text) + margin > header->sectionSize(column))
            cut << text;
        }
      for (int column = 0; column < 4; ++column) {
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        if (header->fontMetrics().horizontalAdvance(title) > header->sectionSize(column))
          cut << title;
      }
      d->reject();
    });
    QVERIFY(!dialog.Execute(false));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
  }

  // With Qt's Russian translation loaded, the dialog, its warning and its question are
  // Russian; the title is Qt's own, with nothing of ours.
  void saveDialogSpeaksTheUsersLanguage() {
    QTranslator* translator = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
    QVERIFY(translator != nullptr);
    const auto removeTranslator = qScopeGuard([translator] {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    });
    // One Cyrillic character is enough, because a translated message can also contain a path or
    // file name in Latin letters.
    const auto russian = [](const QString& text) {
      return std::any_of(text.begin(), text.end(),
                         [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    };
    QTemporaryDir folder;
    const QString existing = folder.path() + QStringLiteral("/old.txt");
    test::WriteFile(existing, "old");
    QWidget owner;
    TSaveDialog dialog(&owner);
    QStringList english, warnings;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      QStringList texts{d->windowTitle()};
      // These are the object names inside Qt's own widget dialog. A native dialog would not have
      // them, and the check below would name the missing label.
      for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto* label = d->findChild<QLabel*>(QLatin1String(name));
        QVERIFY2(label != nullptr, name);
        texts << label->text();
      }
      auto* box = d->findChild<QDialogButtonBox*>();
      QVERIFY(box != nullptr);
      for (QAbstractButton* button : box->buttons()) texts << button->text();
      for (const QString& text : texts)
        if (!russian(text)) english << text;

      const auto answer = [&](QMessageBox::StandardButton which) {
        // The button is copied into the handler because that runs after answer has returned, when
        // the parameter no longer exists. The lists belong to the test function, so references to
        // them stay valid.
        test::OnNextModal<QMessageBox>([&, which](QMessageBox* message) {
          warnings << message->text();
          // "OK" is "OK" in Russian too.
          for (QAbstractButton* button : message->buttons())
            if (!russian(button->text()) && button->text() != QStringLiteral("OK"))
              english << button->text();
          test::ClickButton(message, which);
        });
      };
      answer(QMessageBox::Ok);
      test::EnterName(d, folder.path() + QStringLiteral("/missing/x.txt"));
      test::PressAccept(d);
      answer(QMessageBox::No);
      test::EnterName(d, existing);
      test::PressAccept(d);
      // Both attempts ended with the dialog still open, so it has to be closed here, which makes
      // Execute return false.
      d->reject();
    });
    QVERIFY(!dialog.Execute(false));
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(" | "))));
    // Exactly two, in the order they were provoked: the missing folder first, then the question
    // about replacing the file.
    QCOMPARE(warnings.size(), 2);
    for (const QString& warning : warnings) QVERIFY2(russian(warning), qPrintable(warning));
    QVERIFY(warnings[0].contains(folder.path() + QStringLiteral("/missing")));
    QVERIFY(warnings[1].contains(QStringLiteral("old.txt")));
  }

  void folderDialogStartsInTheFolderAndReturnsIt() {
    QTemporaryDir folder;
    QWidget owner;
    const QString prompt = QStringLiteral("Выбарите каталог с текстовыми файлами:");
    QString title, shownFolder;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      title = d->windowTitle();
      shownFolder = d->directory().absolutePath();
      test::PressAccept(d);
    });
    QString chosen;
    // The folder is passed with a trailing slash and must come back without one, as QTemporaryDir
    // gives it.
    QVERIFY(ChooseFolderWithDialog(&owner, prompt, folder.path() + QLatin1Char('/'), chosen));
    QCOMPARE(title, prompt);
    QCOMPARE(shownFolder, folder.path());
    QCOMPARE(chosen, folder.path());

    test::OnNextModal<QFileDialog>([&](QFileDialog* d) { d->reject(); });
    // The preset text shows that a cancelled dialog leaves the caller's string untouched instead
    // of emptying it.
    QString untouched = QStringLiteral("keep");
    QVERIFY(!ChooseFolderWithDialog(&owner, prompt, folder.path(), untouched));
    QCOMPARE(untouched, QStringLiteral("keep"));
  }
};

QTEST_MAIN(UiLayerTest)
#include "UiLayerTest.moc"
