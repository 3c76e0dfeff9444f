// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the questions that keep the user's edits in the result view from being lost: before
// the window closes (every way it can be asked to), before a session ends, and before Process
// replaces the text; answered through the question boxes' real buttons.
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWindow>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/Memo.h"
#include "ui/controls/Translations.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

// The worked example's transcript with one character typed at its end.
const std::string kTyped = "!";

// What one question box showed and how it was answered.
struct Question {
  bool asked = false;
  QString text;
  QStringList buttons;
};

bool IsQuestionAboutEdits(QWidget* widget) {
  auto* box = qobject_cast<QMessageBox*>(widget);
  return box != nullptr && box->icon() == QMessageBox::Warning;
}

// Once a question box is up, records it and presses the button `choose` picks.
void AnswerNextQuestion(Question& question, std::function<QAbstractButton*(QMessageBox*)> choose) {
  test::OnNextModal(QStringLiteral("question about the edits"), IsQuestionAboutEdits,
                    [&question, choose](QWidget* widget) {
                      auto* box = qobject_cast<QMessageBox*>(widget);
                      question.asked = true;
                      question.text = box->text();
                      for (QAbstractButton* button : box->buttons())
                        question.buttons << button->text();
                      if (QAbstractButton* button = choose(box)) button->click();
                    });
}

void AnswerNextQuestion(Question& question, QMessageBox::StandardButton button) {
  AnswerNextQuestion(question, [button](QMessageBox* box) { return box->button(button); });
}

// A question nobody expects is recorded and cancelled, so that the test fails instead of
// waiting.
void CancelAnyQuestion(Question& question) { AnswerNextQuestion(question, QMessageBox::Cancel); }

// Answers the next save dialog with `target`, confirming the replacement of an existing file, or
// cancels it when `target` is empty.
void AnswerSaveDialog(const QString& target) {
  test::OnNextModal<QFileDialog>([target](QFileDialog* dialog) {
    if (target.isEmpty()) {
      dialog->reject();
      return;
    }
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
      test::OnNextModal(
          QStringLiteral("question before replacing"),
          [](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            return box != nullptr && box->button(QMessageBox::Yes) != nullptr;
          },
          [](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    test::EnterName(dialog, target);
    test::PressAccept(dialog);
  });
}

// The window after Process on the worked example, shown and active.
struct ProcessedWindow {
  TfmMain w;
  ProcessedWindow() {
    w.show();
    if (!QTest::qWaitForWindowActive(&w)) qWarning("the window did not become active");
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
  }
  // Types at the end of the view, as the user edits it.
  void Edit() {
    w.meResult->setFocus();
    QTest::keyClick(w.meResult, Qt::Key_End, Qt::ControlModifier);
    test::TypeText(w.meResult, QString::fromStdString(kTyped));
  }
};

enum class Trigger { EscapeInName, ExitButton, CloseBox, SessionEnd };

// Asks the window to close the way a user does.
void RequestClose(TfmMain& w, Trigger trigger) {
  switch (trigger) {
    case Trigger::EscapeInName:
      w.fmSlavePerson->edName->setFocus();
      QTest::keyClick(w.fmSlavePerson->edName, Qt::Key_Escape);
      break;
    case Trigger::ExitButton:
      QTest::mouseClick(w.bnExit, Qt::LeftButton);
      break;
    case Trigger::CloseBox:
      // What the window system's close request does.
      w.windowHandle()->close();
      break;
    case Trigger::SessionEnd: {
      // The session manager's query, then its close once the session may end.
      bool canEnd = true;
      w.FormSessionEnd(
          &w, [] { return true; }, canEnd);
      if (canEnd) w.close();
      break;
    }
  }
}

// Another request to close while the question is open, as each reaches the window.
enum class Again { WindowSystem, CloseCall, ExitClick, EscapeKey, SessionEnd };

void RequestAgain(TfmMain& w, QMessageBox* box, Again again) {
  switch (again) {
    case Again::WindowSystem: {
      // The close box or Alt+F4 as the window manager's request reaches the window, past the
      // modal question (Qt lets it through while a close is under way).
      QCloseEvent close;
      QCoreApplication::sendEvent(w.windowHandle(), &close);
      break;
    }
    case Again::CloseCall:
      // As QApplication::closeAllWindows does on a quit request.
      w.close();
      break;
    case Again::ExitClick:
      QTest::mouseClick(w.bnExit, Qt::LeftButton);
      break;
    case Again::EscapeKey:
      QTest::keyClick(box, Qt::Key_Escape);
      break;
    case Again::SessionEnd: {
      bool canEnd = true;
      w.FormSessionEnd(
          &w, [] { return true; }, canEnd);
      if (canEnd) w.close();
      break;
    }
  }
}

}  // namespace

Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(Again)

class UnsavedEditsTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  // What the program wrote is no edit; typing is, undoing it all is not, a save or a new run
  // makes the view unmodified again.
  void viewKnowsTheUsersEdits() {
    ProcessedWindow p;
    TMemo& view = *p.w.meResult;
    QCOMPARE(view.LineCount(), 12);
    QVERIFY(!view.IsModified());
    p.Edit();
    QVERIFY(view.IsModified());
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!view.IsModified());
    p.Edit();
    QTemporaryDir out;
    AnswerSaveDialog(out.filePath(QStringLiteral("chat.txt")));
    QTest::mouseClick(p.w.bnSave, Qt::LeftButton);
    QVERIFY(!view.IsModified());
    p.Edit();
    AnswerSaveDialog(QString());  // cancelled: the edits stay edits
    QTest::mouseClick(p.w.bnSave, Qt::LeftButton);
    QVERIFY(view.IsModified());
    view.SetModified(false);
    QVERIFY(!view.IsModified());
    view.SetModified(true);
    QVERIFY(view.IsModified());
  }

  // No question when the view holds only what Process wrote or what was saved.
  void closesWithoutAQuestionWhenNothingIsLost_data() {
    QTest::addColumn<bool>("editedAndSaved");
    QTest::newRow("as processed") << false;
    QTest::newRow("edited and saved") << true;
  }
  void closesWithoutAQuestionWhenNothingIsLost() {
    QFETCH(bool, editedAndSaved);
    ProcessedWindow p;
    QTemporaryDir out;
    if (editedAndSaved) {
      p.Edit();
      AnswerSaveDialog(out.filePath(QStringLiteral("chat.txt")));
      QTest::mouseClick(p.w.bnSave, Qt::LeftButton);
    }
    Question unexpected;
    CancelAnyQuestion(unexpected);
    RequestClose(p.w, Trigger::EscapeInName);
    QVERIFY(!p.w.isVisible());
    QVERIFY(!unexpected.asked);
  }

  // Each way of closing asks; each answer does what it says. A save that is cancelled or
  // fails keeps the window as it was.
  void closingAsksAboutTheEdits_data() {
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<int>("answer");      // QMessageBox::StandardButton
    QTest::addColumn<QString>("saveTo");  // "new", "cancel" (the dialog), "full" (fails)
    QTest::addColumn<bool>("closes");
    QTest::newRow("Escape, cancel")
        << Trigger::EscapeInName << int(QMessageBox::Cancel) << QString() << false;
    QTest::newRow("Exit, discard")
        << Trigger::ExitButton << int(QMessageBox::Discard) << QString() << true;
    QTest::newRow("close box, save")
        << Trigger::CloseBox << int(QMessageBox::Save) << QStringLiteral("new") << true;
    QTest::newRow("Escape, save") << Trigger::EscapeInName << int(QMessageBox::Save)
                                  << QStringLiteral("new") << true;
    QTest::newRow("Exit, save, dialog cancelled")
        << Trigger::ExitButton << int(QMessageBox::Save) << QStringLiteral("cancel") << false;
    QTest::newRow("close box, save fails")
        << Trigger::CloseBox << int(QMessageBox::Save) << QStringLiteral("full") << false;
    QTest::newRow("close box, cancel")
        << Trigger::CloseBox << int(QMessageBox::Cancel) << QString() << false;
  }
  void closingAsksAboutTheEdits() {
    QFETCH(Trigger, trigger);
    QFETCH(int, answer);
    QFETCH(QString, saveTo);
    QFETCH(bool, closes);
    ProcessedWindow p;
    p.Edit();
    const std::string edited = p.w.meResult->Text();
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("chat.txt"));
    if (saveTo == QLatin1String("full")) QVERIFY(QFile::link(QStringLiteral("/dev/full"), target));
    if (!saveTo.isEmpty()) AnswerSaveDialog(saveTo == QLatin1String("cancel") ? QString() : target);
    test::ErrorRecorder errors;

    Question question;
    AnswerNextQuestion(question, static_cast<QMessageBox::StandardButton>(answer));
    RequestClose(p.w, trigger);
    QTRY_VERIFY2_WITH_TIMEOUT(question.asked, "no question before closing", test::kModalWaitMs);
    QCOMPARE(question.text, QStringLiteral("Текст результата изменён. Сохранить изменения?"));
    QCOMPARE(question.buttons.size(), 3);
    QTRY_COMPARE(p.w.isVisible(), !closes);
    if (saveTo == QLatin1String("new")) {
      QCOMPARE(test::ReadFile(target).toStdString(), edited);
      QVERIFY(!p.w.meResult->IsModified());
    }
    if (saveTo == QLatin1String("full"))
      QCOMPARE(errors.texts, QStringList{QStringLiteral("Stream write error.")});
    else
      QCOMPARE(errors.texts, QStringList());
    if (!closes) {
      // As it was: the edits, still edits, and the window idle.
      QVERIFY(p.w.meResult->Text() == edited);
      QVERIFY(p.w.meResult->IsModified());
      QVERIFY(!p.w.Busy());
      QVERIFY(!p.w.meResult->isReadOnly());
      QVERIFY(p.w.bnExit->isEnabled());
      if (saveTo != QLatin1String("full")) QVERIFY(!QFileInfo::exists(target));
    }
  }

  // While the question is open, every other way to close is held by it or taken as Cancel,
  // never as Discard: the window stays with the edits, and no second question follows.
  void closingAgainWhileAsking_data() {
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<Again>("again");
    QTest::addColumn<bool>("cancels");  // the question is answered by it, else still open
    const std::pair<const char*, Trigger> opened[] = {{"Exit", Trigger::ExitButton},
                                                      {"Escape in a name", Trigger::EscapeInName},
                                                      {"close box", Trigger::CloseBox},
                                                      {"session end", Trigger::SessionEnd}};
    const std::tuple<const char*, Again, bool> again[] = {
        {"close box", Again::WindowSystem, false},
        {"close()", Again::CloseCall, false},
        {"second Exit", Again::ExitClick, false},
        {"Escape", Again::EscapeKey, true},
        {"session end", Again::SessionEnd, false}};
    for (const auto& [openedName, trigger] : opened)
      for (const auto& [againName, way, cancels] : again)
        QTest::addRow("%s, then %s", openedName, againName) << trigger << way << cancels;
  }
  void closingAgainWhileAsking() {
    QFETCH(Trigger, trigger);
    QFETCH(Again, again);
    QFETCH(bool, cancels);
    ProcessedWindow p;
    p.Edit();
    const std::string edited = p.w.meResult->Text();
    Question question;
    bool stillAsking = false, shown = false;
    AnswerNextQuestion(question, [&](QMessageBox* box) {
      RequestAgain(p.w, box, again);
      QCoreApplication::processEvents();
      stillAsking = box->isVisible();
      shown = p.w.isVisible();
      return stillAsking ? box->button(QMessageBox::Cancel) : nullptr;
    });
    RequestClose(p.w, trigger);
    QTRY_VERIFY2_WITH_TIMEOUT(question.asked, "no question before closing", test::kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, test::kModalWaitMs);
    QVERIFY2(shown, "the window went while the question was open");
    QCOMPARE(stillAsking, !cancels);
    // Nothing more comes of it: no second question, the window and its edits as they were.
    Question unexpected;
    CancelAnyQuestion(unexpected);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!unexpected.asked);
    QVERIFY(p.w.isVisible());
    QVERIFY(p.w.meResult->Text() == edited);
    QVERIFY(p.w.meResult->IsModified());
    QVERIFY(!p.w.Busy());
    // And a later close asks again, as the first did.
    test::CancelPendingModals();
    Question later;
    AnswerNextQuestion(later, QMessageBox::Discard);
    RequestClose(p.w, Trigger::ExitButton);
    QTRY_VERIFY_WITH_TIMEOUT(later.asked, test::kModalWaitMs);
    QTRY_VERIFY(!p.w.isVisible());
  }

  // The question speaks the window's language; its buttons are Qt's, in the user's.
  void questionButtonsFollowQtsTranslation() {
    QTranslator* translator = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
    if (translator == nullptr) QSKIP("Qt's Russian translation is not installed");
    const auto removeTranslator = qScopeGuard([translator] {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    });
    ProcessedWindow p;
    p.Edit();
    Question question;
    AnswerNextQuestion(question, QMessageBox::Cancel);
    RequestClose(p.w, Trigger::ExitButton);
    QTRY_VERIFY_WITH_TIMEOUT(question.asked, test::kModalWaitMs);
    QVERIFY(p.w.isVisible());
    for (const char* english : {"Save", "Discard", "Cancel"}) {
      const QString translated = QCoreApplication::translate("QPlatformTheme", english);
      QVERIFY2(translated != QLatin1String(english), english);
      QVERIFY2(question.buttons.contains(translated), qPrintable(question.buttons.join(u',')));
    }
  }

  // While busy nothing closes and nothing is asked, edits or not: here in the save dialog.
  void busyRefusesWithoutAQuestion() {
    ProcessedWindow p;
    p.Edit();
    bool closed = true;
    bool questionInstead = true;
    test::OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
      closed = p.w.close();
      questionInstead = QApplication::activeModalWidget() != dialog;
      bool canEnd = true;
      p.w.FormSessionEnd(
          &p.w, [] { return true; }, canEnd);
      closed = closed || canEnd;
      dialog->reject();
    });
    QTest::mouseClick(p.w.bnSave, Qt::LeftButton);
    QVERIFY(!closed);
    QVERIFY(!questionInstead);
    QVERIFY(p.w.isVisible());
    QVERIFY(p.w.meResult->IsModified());
  }

  // Process asks before it replaces edits: cancel keeps them, replace runs; no question over
  // what an earlier run wrote.
  void processAsksBeforeReplacingEdits() {
    ProcessedWindow p;
    Question unexpected;
    CancelAnyQuestion(unexpected);
    QTest::mouseClick(p.w.bnProcess, Qt::LeftButton);
    QVERIFY(!unexpected.asked);
    test::CancelPendingModals();

    p.Edit();
    const std::string edited = p.w.meResult->Text();
    Question kept;
    AnswerNextQuestion(kept, QMessageBox::Cancel);
    QTest::keyClick(p.w.fmMasterPerson->edName, Qt::Key_Return);  // Enter runs Process
    QVERIFY2(kept.asked, "no question before replacing the edits");
    QCOMPARE(kept.text,
             QStringLiteral("Текст результата изменён. Заменить его новым результатом?"));
    QCOMPARE(kept.buttons.size(), 2);
    QVERIFY(p.w.meResult->Text() == edited);
    QVERIFY(p.w.meResult->IsModified());

    Question replaced;
    AnswerNextQuestion(replaced, [](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Заменить")) return button;
      return static_cast<QAbstractButton*>(nullptr);
    });
    QTest::mouseClick(p.w.bnProcess, Qt::LeftButton);
    QVERIFY(replaced.asked);
    QCOMPARE(p.w.meResult->LineCount(), 12);
    QVERIFY(p.w.meResult->Text() != edited);
    QVERIFY(!p.w.meResult->IsModified());
  }

  // A session end asks as closing does, only with the manager's leave, and never while busy.
  void sessionEndAsksLikeClosing_data() {
    QTest::addColumn<bool>("edited");
    QTest::addColumn<bool>("interactionAllowed");
    QTest::addColumn<int>("answer");  // 0: no question expected
    QTest::addColumn<bool>("ends");
    QTest::newRow("nothing edited") << false << true << 0 << true;
    QTest::newRow("edited, discard") << true << true << int(QMessageBox::Discard) << true;
    QTest::newRow("edited, cancel") << true << true << int(QMessageBox::Cancel) << false;
    QTest::newRow("edited, no leave to ask") << true << false << 0 << false;
  }
  void sessionEndAsksLikeClosing() {
    QFETCH(bool, edited);
    QFETCH(bool, interactionAllowed);
    QFETCH(int, answer);
    QFETCH(bool, ends);
    ProcessedWindow p;
    if (edited) p.Edit();
    Question question;
    if (answer != 0)
      AnswerNextQuestion(question, static_cast<QMessageBox::StandardButton>(answer));
    else
      CancelAnyQuestion(question);
    bool canEnd = !ends;
    p.w.FormSessionEnd(
        &p.w, [interactionAllowed] { return interactionAllowed; }, canEnd);
    QCOMPARE(question.asked, answer != 0);
    QCOMPARE(canEnd, ends);
    // The window stays until the session manager ends the program; a close after a granted
    // end does not ask again.
    QVERIFY(p.w.isVisible());
    test::CancelPendingModals();
    Question again;
    CancelAnyQuestion(again);
    if (ends) {
      QVERIFY(p.w.close());
      QVERIFY(!again.asked);
    }
  }
};

QTEST_MAIN(UnsavedEditsTest)
#include "UnsavedEditsTest.moc"
