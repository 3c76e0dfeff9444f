// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the window while a command runs and right after it: input made during Process or
// Save is queued as the window system queues it and must come to nothing, the window repaints
// during a run with the old transcript gone, labels and captions look disabled while busy, and
// the focus returns to where the command was started from.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <vector>

#include "tests/support/QtSupport.h"
#include "tests/support/RecordingSinks.h"
#include "tests/support/WindowTest.h"
#include "tests/ui/WindowHelpers.h"
#include "transcript/TranscriptBuilder.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/Gauge.h"
#include "ui/controls/Memo.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

using test::Show;

const QString kLead = QStringLiteral("Ведущий");
const QString kFollower = QStringLiteral("Ведомый");
// Enough messages for the gauge to show (more than 128) and for the run to have a middle.
constexpr int kLeadMessages = 200;
constexpr int kFollowerMessages = 150;

// A program folder with Master/ and Slave/ holding the run's messages.
struct ProgramFolder {
  ProgramFolder() {
    test::WriteMessages(Path(QStringLiteral("Master")), kLeadMessages);
    test::WriteMessages(Path(QStringLiteral("Slave")), kFollowerMessages);
  }
  QTemporaryDir dir;
  QString Path(const QString& sub = QString()) const { return dir.path() + QLatin1Char('/') + sub; }
  std::string Bytes() const { return QFile::encodeName(Path()).toStdString(); }
};

// The transcript the core makes of the same folders, as the view's Text() gives it.
std::string ExpectedTranscript(const ProgramFolder& folder) {
  const pairloom::testing::Participant lead(QStringToCp1251(kLead), folder.Bytes() + "Master/");
  const pairloom::testing::Participant follower(QStringToCp1251(kFollower),
                                                folder.Bytes() + "Slave/");
  pairloom::testing::CallLog log;
  pairloom::testing::RecordingSink sink(log);
  pairloom::testing::RecordingProgress progress(log);
  BuildTranscript(lead, follower, sink, progress, BusyHook());
  std::string text;
  for (const std::string& line : sink.lines) text += line + "\r\n";
  return text;
}

// Input as the window system hands it over: queued on the window, taken by the event loop and
// passed on to the widget under the mouse or with the focus.
void PostMouse(TfmMain& w, QWidget* target, QEvent::Type type) {
  const QPointF local = target->mapTo(&w, QPointF(target->rect().center()));
  const QPointF global = w.mapToGlobal(local);
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QCoreApplication::postEvent(
      w.windowHandle(),
      new QMouseEvent(type, local, local, global, Qt::LeftButton, held, Qt::NoModifier));
}

void PostClick(TfmMain& w, QWidget* target) {
  PostMouse(w, target, QEvent::MouseButtonPress);
  PostMouse(w, target, QEvent::MouseButtonRelease);
}

void PostKey(TfmMain& w, Qt::Key key, const QString& text = QString()) {
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    QCoreApplication::postEvent(w.windowHandle(), new QKeyEvent(type, key, Qt::NoModifier, text));
}

enum class Input { ExitClick, Escape, CloseRequest, TypingIntoName, Enter, ProcessClick };

// Queues one user action; returns how many of its events are presses or closes.
int PostInput(TfmMain& w, Input input) {
  switch (input) {
    case Input::ExitClick:
      PostClick(w, w.bnExit);
      return 1;
    case Input::Escape:
      PostKey(w, Qt::Key_Escape);
      return 1;
    case Input::CloseRequest:
      QCoreApplication::postEvent(w.windowHandle(), new QCloseEvent);
      return 1;
    case Input::TypingIntoName:
      PostClick(w, w.fmMasterPerson->edName);
      PostKey(w, Qt::Key_X, QStringLiteral("X"));
      PostKey(w, Qt::Key_Y, QStringLiteral("Y"));
      PostKey(w, Qt::Key_Z, QStringLiteral("Z"));
      return 4;
    case Input::Enter:
      PostKey(w, Qt::Key_Return, QStringLiteral("\r"));
      return 1;
    case Input::ProcessClick:
      PostClick(w, w.bnProcess);
      return 1;
  }
  return 0;
}

// Notes, for every press or close that reaches the window once armed, whether the window was
// busy then and how far the run had come.
class InputWatch : public QObject {
 public:
  explicit InputWatch(TfmMain& w) : w_(w) { qApp->installEventFilter(this); }
  ~InputWatch() override { qApp->removeEventFilter(this); }

  void Arm() { armed_ = true; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!armed_ || watched != w_.windowHandle()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
      case QEvent::Close:
        busyAtDelivery.push_back(w_.Busy());
        progressAtDelivery.push_back(w_.gaProgress->Progress());
        break;
      default:
        break;
    }
    return false;
  }

  std::vector<bool> busyAtDelivery;
  std::vector<int> progressAtDelivery;

 private:
  TfmMain& w_;
  bool armed_ = false;
};

// Calls `action` from inside the run, when the gauge is shown: after the view was cleared and
// before the first message is counted. Counts the runs by the gauge's showings.
class AtGaugeShow : public QObject {
 public:
  AtGaugeShow(TfmMain& w, std::function<void()> action) : action_(std::move(action)) {
    w.gaProgress->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && runs++ == 0) action_();
    return false;
  }
  int runs = 0;

 private:
  std::function<void()> action_;
};

// Lets through whatever is still queued, and what that queues in turn, as returning to the
// event loop would: a marker queued behind it all comes round three times.
void SettleEvents() {
  int rounds = 0;
  std::function<void()> marker;
  marker = [&] {
    if (++rounds < 3) QMetaObject::invokeMethod(qApp, marker, Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(qApp, marker, Qt::QueuedConnection);
  QTRY_VERIFY2_WITH_TIMEOUT(rounds == 3, "the events queued before the marker", 5000);
}

void ExpectUntouched(TfmMain& w, const std::string& transcript) {
  QVERIFY(w.isVisible());
  QVERIFY(!w.Busy());
  QCOMPARE(w.fmMasterPerson->edName->text(), kLead);
  QCOMPARE(w.fmSlavePerson->edName->text(), kFollower);
  QCOMPARE(w.meResult->Text(), transcript);
}

// The colour a widget's text is drawn in: of the colours in `area`, the one farthest from the
// background, read at the area's corner.
QColor InkColour(QWidget* widget, const QRect& area) {
  const QImage image = widget->grab(area).toImage();
  const QColor background = image.pixelColor(0, 0);
  QColor ink = background;
  int farthest = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int distance = std::abs(c.red() - background.red()) +
                           std::abs(c.green() - background.green()) +
                           std::abs(c.blue() - background.blue());
      if (distance > farthest) {
        farthest = distance;
        ink = c;
      }
    }
  return ink;
}

// The caption's strip of a group box, left of where the frame's top line runs on.
QRect CaptionArea(QGroupBox* box) {
  const QFontMetrics metrics(box->font());
  return QRect(8, 0, metrics.horizontalAdvance(box->title()), metrics.height());
}

}  // namespace

Q_DECLARE_METATYPE(Input)

class BusyWindowTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  void inputDuringProcessComesToNothing_data() {
    QTest::addColumn<Input>("input");
    QTest::newRow("click on Exit") << Input::ExitClick;
    QTest::newRow("Escape") << Input::Escape;
    QTest::newRow("close request") << Input::CloseRequest;
    QTest::newRow("click into the lead's name, typing") << Input::TypingIntoName;
    QTest::newRow("Enter") << Input::Enter;
    QTest::newRow("click on Process") << Input::ProcessClick;
  }
  void inputDuringProcessComesToNothing() {
    QFETCH(Input, input);
    ProgramFolder folder;
    const std::string transcript = ExpectedTranscript(folder);
    TfmMain w(folder.Bytes());
    Show(w);
    InputWatch watch(w);
    int posted = 0;
    AtGaugeShow atShow(w, [&] {
      watch.Arm();
      posted = PostInput(w, input);
    });
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    SettleEvents();

    QCOMPARE(atShow.runs, 1);
    QVERIFY(posted > 0);
    QCOMPARE(watch.busyAtDelivery.size(), static_cast<std::size_t>(posted));
    for (const bool busy : watch.busyAtDelivery) QVERIFY(busy);
    // Delivered in the middle of the run, not only at its end.
    QVERIFY(watch.progressAtDelivery.front() < kLeadMessages + kFollowerMessages);
    ExpectUntouched(w, transcript);
  }

  // Whatever calls a command's handler while one runs, it starts nothing.
  void noCommandStartsInsideAnother() {
    ProgramFolder folder;
    const std::string transcript = ExpectedTranscript(folder);
    TfmMain w(folder.Bytes());
    Show(w);
    // A dialog that opened anyway is closed again, so that it fails the test and hangs nothing.
    bool dialogOpened = false;
    QTimer dialogCloser;
    connect(&dialogCloser, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialogOpened = true;
        dialog->reject();
      }
    });
    dialogCloser.start(10);
    AtGaugeShow atShow(w, [&] {
      w.bnProcessClick(w.bnProcess);
      w.bnSaveClick(w.bnSave);
    });
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    SettleEvents();
    QCOMPARE(atShow.runs, 1);
    QVERIFY(!dialogOpened);
    ExpectUntouched(w, transcript);
  }

  // After the dialog has gone, Save still writes the file; input made then must not outlive
  // the command either.
  void inputDuringSaveComesToNothing_data() {
    QTest::addColumn<Input>("input");
    QTest::addColumn<bool>("saved");
    const std::pair<const char*, Input> inputs[] = {{"click on Exit", Input::ExitClick},
                                                    {"Escape", Input::Escape},
                                                    {"close request", Input::CloseRequest},
                                                    {"typing", Input::TypingIntoName}};
    for (const auto& [name, input] : inputs) {
      QTest::addRow("%s, saved", name) << input << true;
      QTest::addRow("%s, cancelled", name) << input << false;
    }
  }
  void inputDuringSaveComesToNothing() {
    QFETCH(Input, input);
    QFETCH(bool, saved);
    ProgramFolder folder;
    const std::string transcript = ExpectedTranscript(folder);
    TfmMain w(folder.Bytes());
    Show(w);
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(w.meResult->Text(), transcript);

    InputWatch watch(w);
    int posted = 0;
    const QString target = folder.Path(QStringLiteral("chat.txt"));
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      // The dialog goes when Save has its answer, before the file is written.
      connect(d, &QObject::destroyed, [&] {
        watch.Arm();
        posted = PostInput(w, input);
      });
      if (saved) {
        test::EnterName(d, target);
        test::PressAccept(d);
      } else {
        d->reject();
      }
    });
    QTest::mouseClick(w.bnSave, Qt::LeftButton);
    SettleEvents();

    QVERIFY(posted > 0);
    QCOMPARE(watch.busyAtDelivery.size(), static_cast<std::size_t>(posted));
    for (const bool busy : watch.busyAtDelivery) QVERIFY(busy);
    ExpectUntouched(w, transcript);
    if (saved)
      QCOMPARE(test::ReadFile(target), QByteArray::fromStdString(transcript));
    else
      QVERIFY(!QFileInfo::exists(target));
  }

  // The second run shows an empty view from its start, then the gauge moving, not the first
  // run's transcript until the end.
  void theViewIsClearedWhenTheRunStarts() {
    ProgramFolder folder;
    TfmMain w(folder.Bytes());
    Show(w);
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    const std::string transcript = w.meResult->Text();
    QVERIFY(!transcript.empty());

    bool checked = false;
    AtGaugeShow atShow(w, [&] {
      // Runs at the run's first pause for events, after the view has been repainted.
      QTimer::singleShot(0, &w, [&] {
        checked = true;
        QVERIFY(w.Busy());
        QVERIFY(w.gaProgress->isVisible());
        QVERIFY(w.gaProgress->Progress() > 0);
        QVERIFY(w.gaProgress->Progress() < w.gaProgress->MaxValue());
        QVERIFY(w.meResult->TextUtf8().empty());
        const QImage shown = w.meResult->viewport()->grab().toImage();
        const QRgb base = shown.pixel(0, 0);
        for (int y = 0; y < shown.height(); ++y)
          for (int x = 0; x < shown.width(); ++x) QCOMPARE(shown.pixel(x, y), base);
      });
    });
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QVERIFY(checked);
    QCOMPARE(w.meResult->Text(), transcript);
    QCOMPARE(w.meResult->LineCount(), kLeadMessages + kFollowerMessages + 1);
  }

  // Drawn, not only switched: disabled labels and captions take the platform's disabled grey.
  void labelsAndCaptionsLookDisabledWhileBusy() {
    ProgramFolder folder;
    TfmMain w(folder.Bytes());
    Show(w);
    struct Part {
      QWidget* widget;
      QRect area;
    };
    const std::vector<Part> parts{
        {w.fmMasterPerson->laName, w.fmMasterPerson->laName->rect()},
        {w.fmSlavePerson->laDirectory, w.fmSlavePerson->laDirectory->rect()},
        {w.gbMaster, CaptionArea(w.gbMaster)},
        {w.gbSlave, CaptionArea(w.gbSlave)},
    };
    std::vector<QColor> idle;
    for (const Part& part : parts) idle.push_back(InkColour(part.widget, part.area));
    // The design's colours when enabled: window text on the labels, the accent on the boxes.
    QCOMPARE(idle[0], w.palette().color(QPalette::Active, QPalette::WindowText));
    QCOMPARE(idle[2], w.palette().color(QPalette::Active, QPalette::Highlight));

    std::vector<QColor> busy;
    AtGaugeShow atShow(w, [&] {
      QVERIFY(w.Busy());
      for (const Part& part : parts) busy.push_back(InkColour(part.widget, part.area));
    });
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QCOMPARE(busy.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      QVERIFY2(busy[i] != idle[i], parts[i].widget->metaObject()->className());
      QCOMPARE(InkColour(parts[i].widget, parts[i].area), idle[i]);
    }
  }

  // Typed keys go on where the user left off: Enter in an edit or a click on Process.
  void focusReturnsAfterProcess_data() {
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("Enter in the follower's folder") << true;
    QTest::newRow("click on Process") << false;
  }
  void focusReturnsAfterProcess() {
    QFETCH(bool, byEnter);
    ProgramFolder folder;
    TfmMain w(folder.Bytes());
    Show(w);
    QLineEdit* edit = w.fmSlavePerson->edDirectory;
    if (byEnter) {
      edit->setFocus();
      edit->end(false);
      QTest::keyClick(w.windowHandle(), Qt::Key_Return);
    } else {
      QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    }
    QCOMPARE(w.meResult->LineCount(), kLeadMessages + kFollowerMessages + 1);
    QCOMPARE(QApplication::focusWidget(), byEnter ? static_cast<QWidget*>(edit) : w.bnProcess);
    if (byEnter) {
      QTest::keyClick(w.windowHandle(), Qt::Key_Q);
      QVERIFY2(edit->text().endsWith(QLatin1Char('q')), qPrintable(edit->text()));
    }
  }

  // Never back in a name edit, where a reflexive Enter would run Process over the transcript.
  void focusReturnsAfterSave_data() {
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Enter on Save, cancelled") << true << false;
    QTest::newRow("Enter on Save, saved") << true << true;
    QTest::newRow("click on Save, cancelled") << false << false;
  }
  void focusReturnsAfterSave() {
    QFETCH(bool, byEnter);
    QFETCH(bool, saved);
    ProgramFolder folder;
    TfmMain w(folder.Bytes());
    Show(w);
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    const QString target = folder.Path(QStringLiteral("chat.txt"));
    bool answered = false;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      answered = true;
      if (saved) {
        test::EnterName(d, target);
        test::PressAccept(d);
      } else {
        d->reject();
      }
    });
    if (byEnter) {
      w.bnSave->setFocus();
      QTest::keyClick(w.windowHandle(), Qt::Key_Return);
    } else {
      QTest::mouseClick(w.bnSave, Qt::LeftButton);
    }
    QVERIFY(answered);
    QCOMPARE(QFileInfo::exists(target), saved);
    QCOMPARE(w.focusWidget(), w.bnSave);
    // The offscreen platform does not hand the activation back from the dialog by itself.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), w.bnSave);
  }
};

QTEST_MAIN(BusyWindowTest)
#include "BusyWindowTest.moc"
