// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the result view beyond its lines: the context menu against Qt's own plain-text edit,
// in English and in Russian; what a screen reader is told; text of any character, typed,
// pasted, drawn and encoded.
#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTranslator>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "ui/controls/Fonts.h"
#include "ui/controls/Memo.h"
#include "ui/controls/Translations.h"

using namespace pairloom;

namespace {

// What a menu shows: each entry's text and whether it can be chosen, separators as "-".
QStringList Entries(QMenu* menu) {
  QStringList entries;
  for (const QAction* action : menu->actions())
    entries << (action->isSeparator()
                    ? QStringLiteral("-")
                    : action->text() +
                          (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
  return entries;
}

QAction* Entry(QMenu* menu, const QString& objectName) {
  for (QAction* action : menu->actions())
    if (action->objectName() == objectName) return action;
  return nullptr;
}

const QString kEmoji = QString::fromUcs4(U"\U0001F600");

}  // namespace

class ResultViewTest : public test::WindowTest {
  Q_OBJECT

 protected:
  void SetUpTestCase() override { RegisterFontSubstitutes(); }

 private Q_SLOTS:
  // The same entries as Qt's plain-text edit offers in the same state, in the language of the
  // translation Qt loaded.
  void contextMenuIsQtsOwn_data() {
    QTest::addColumn<bool>("russian");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("selection");
    for (const bool russian : {false, true})
      for (const bool readOnly : {false, true})
        for (const bool selection : {false, true})
          QTest::addRow("%s, %s, %s", russian ? "russian" : "untranslated",
                        readOnly ? "read-only" : "editable",
                        selection ? "selection" : "no selection")
              << russian << readOnly << selection;
  }
  void contextMenuIsQtsOwn() {
    QFETCH(bool, russian);
    QFETCH(bool, readOnly);
    QFETCH(bool, selection);
    QTranslator* translator = nullptr;
    if (russian) QVERIFY((translator = InstallQtTranslations(QLocale(QLocale::Russian))));
    const auto removeTranslator = qScopeGuard([translator] {
      if (translator != nullptr) QCoreApplication::removeTranslator(translator);
      delete translator;
    });
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    TMemo memo;
    QPlainTextEdit edit;
    // Typed, so that there is something to undo and nothing to redo.
    test::TypeText(&memo, QStringLiteral("ab"));
    test::TypeText(&edit, QStringLiteral("ab"));
    if (selection) {
      QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
      QTest::keyClick(&edit, Qt::Key_Left, Qt::ShiftModifier);
    }
    memo.setReadOnly(readOnly);
    edit.setReadOnly(readOnly);
    const std::unique_ptr<QMenu> ours(memo.CreateStandardContextMenu());
    const std::unique_ptr<QMenu> qts(edit.createStandardContextMenu());
    QCOMPARE(Entries(ours.get()), Entries(qts.get()));
    if (russian)
      QVERIFY2(Entries(ours.get()).join(QString()).contains(QChar(0x0412)) ||
                   Entries(ours.get()).join(QString()).contains(QChar(0x041A)),
               qPrintable(Entries(ours.get()).join(QLatin1Char('|'))));
  }

  // Each entry does what it says, and edits made through the menu are undone like typing.
  void contextMenuEntriesAct() {
    QApplication::clipboard()->clear();
    TMemo memo;
    memo.AddLine("first");
    memo.AddLine("second");
    const auto choose = [&memo](const char* name) {
      const std::unique_ptr<QMenu> menu(memo.CreateStandardContextMenu());
      QAction* action = Entry(menu.get(), QString::fromLatin1(name));
      QVERIFY2(action != nullptr && action->isEnabled(), name);
      action->trigger();
    };
    choose("select-all");
    choose("edit-copy");
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first\nsecond\n"));
    choose("edit-cut");
    QCOMPARE(memo.Text(), std::string());
    choose("edit-paste");
    choose("edit-paste");
    QCOMPARE(memo.Text(), std::string("first\r\nsecond\r\nfirst\r\nsecond\r\n"));
    choose("edit-undo");
    choose("edit-undo");
    QCOMPARE(memo.Text(), std::string());
    choose("edit-redo");
    QCOMPARE(memo.Text(), std::string("first\r\nsecond\r\n"));
    choose("select-all");
    choose("edit-delete");
    QCOMPARE(memo.LineCount(), 0);
    // The view's lines themselves came from the program: there is nothing before them to undo.
    choose("edit-undo");
    choose("edit-undo");
    choose("edit-undo");
    const std::unique_ptr<QMenu> menu(memo.CreateStandardContextMenu());
    QVERIFY(!Entry(menu.get(), QStringLiteral("edit-undo"))->isEnabled());
    QCOMPARE(memo.Text(), std::string("first\r\nsecond\r\n"));
  }

  // A screen reader reads the view's text, also of lines that came from a run.
  void screenReadersReadTheText() {
    TMemo memo;
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    {
      TMemo::GatherLines gather(memo);
      memo.ClearLines();
      memo.AddLine("05.03.2008");
      memo.AddLine("10:15, \xC2\xE5\xE4\xF3\xF9\xE8\xE9:\tHi");
    }
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(view != nullptr);
    QCOMPARE(view->role(), QAccessible::EditableText);
    QAccessibleTextInterface* text = view->textInterface();
    QVERIFY(text != nullptr);
    const QString expected = QStringLiteral("05.03.2008\n10:15, Ведущий:\tHi\n");
    QCOMPARE(text->characterCount(), expected.size());
    QCOMPARE(text->text(0, text->characterCount()), expected);
    QVERIFY(!view->state().readOnly);
    memo.setReadOnly(true);
    QVERIFY(view->state().readOnly);
  }

  // Any character is held as it is; only Text() narrows to Windows-1251, "?" for what it lacks.
  void anyCharacterIsKept_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("cp1251");
    QTest::addColumn<bool>("outsideCp1251");
    QTest::newRow("Latin") << QStringLiteral("Hi") << QByteArray("Hi") << false;
    QTest::newRow("Cyrillic, euro, no-break space")
        << QStringLiteral("Ж\u20AC\u00A0") << QByteArray("\xC6\x88\xA0") << false;
    QTest::newRow("U+0098, Windows-1251's byte 0x98")
        << QStringLiteral("\u0098") << QByteArray("\x98") << false;
    QTest::newRow("check mark") << QStringLiteral("a\u2713b") << QByteArray("a?b") << true;
    QTest::newRow("emoji, one character")
        << QStringLiteral("a") + kEmoji + QStringLiteral("b") << QByteArray("a?b") << true;
    QTest::newRow("CJK") << QStringLiteral("\u4E2D") << QByteArray("?") << true;
  }
  void anyCharacterIsKept() {
    QFETCH(QString, shown);
    QFETCH(QByteArray, cp1251);
    QFETCH(bool, outsideCp1251);
    TMemo memo;
    memo.setPlainText(shown + QStringLiteral("\nnext"));
    QCOMPARE(memo.LineCount(), 2);
    QCOMPARE(QByteArray::fromStdString(memo.TextUtf8()),
             (shown + QStringLiteral("\r\nnext")).toUtf8());
    QCOMPARE(QByteArray::fromStdString(memo.Text()), cp1251 + "\r\nnext");
    QCOMPARE(memo.HasCharactersOutsideCp1251(), outsideCp1251);
    QVERIFY(!memo.isUndoAvailable());
  }

  // An emoji arrives as an input method commits it, from the clipboard or from a key (of a
  // keyboard layout or a compose sequence), and one Backspace takes it away whole.
  void emojiTypedAndPasted() {
    TMemo memo;
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QInputMethodEvent commit;
    commit.setCommitString(kEmoji);
    QCoreApplication::sendEvent(&memo, &commit);
    QApplication::clipboard()->setText(QStringLiteral("x") + kEmoji);
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(QString::fromStdString(memo.TextUtf8()), kEmoji + QStringLiteral("x") + kEmoji);
    QVERIFY(memo.HasCharactersOutsideCp1251());
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(QString::fromStdString(memo.TextUtf8()), kEmoji + QStringLiteral("x"));
    QCOMPARE(memo.Text(), std::string("?x"));
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(QString::fromStdString(memo.TextUtf8()), kEmoji);
    QVERIFY(memo.HasCharactersOutsideCp1251());
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.TextUtf8(), std::string());
    QVERIFY(!memo.HasCharactersOutsideCp1251());
    test::TypeText(&memo, QStringLiteral("a") + kEmoji + QStringLiteral("\u2764"));
    QCOMPARE(QString::fromStdString(memo.TextUtf8()),
             QStringLiteral("a") + kEmoji + QStringLiteral("\u2764"));
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.TextUtf8(), std::string("a"));
    // A read-only view takes none.
    memo.setReadOnly(true);
    test::TypeText(&memo, kEmoji);
    QCOMPARE(memo.TextUtf8(), std::string("a"));
  }

  // Tabs stop where Qt's plain-text edit stops them with the same font and distance, also
  // right behind text that ends on a stop.
  void tabStopsAsInQtsEdit_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("distance");
    for (const int distance : {40, 80, 23})
      for (const QString& before :
           {QString(), QStringLiteral("a"), QStringLiteral("23:50, Ведущий:"),
            QStringLiteral("00:15, Ведомый:"), QStringLiteral("a much longer text before it")})
        QTest::addRow("%d, \"%s\"", distance, qPrintable(before)) << before << distance;
  }
  void tabStopsAsInQtsEdit() {
    QFETCH(QString, before);
    QFETCH(int, distance);
    TMemo memo;
    QPlainTextEdit edit;
    for (QWidget* view : std::initializer_list<QWidget*>{&memo, &edit}) {
      view->setFont(ResultFont());
      view->resize(400, 60);
      view->show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(&memo) && QTest::qWaitForWindowExposed(&edit));
    memo.setTabStopDistance(distance);
    edit.setTabStopDistance(distance);
    const QString line = before + QStringLiteral("\tX");
    memo.setPlainText(line);
    edit.setPlainText(line);
    const auto memoX = [&memo](long position) {
      return memo.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, position);
    };
    const long afterTab = static_cast<long>(before.toUtf8().size()) + 1;
    QTextCursor cursor(edit.document());
    const int editStart = edit.cursorRect(cursor).x();
    cursor.setPosition(before.size() + 1);
    const int editAfterTab = edit.cursorRect(cursor).x();
    QVERIFY2(std::abs((memoX(afterTab) - memoX(0)) - (editAfterTab - editStart)) <= 1,
             qPrintable(QStringLiteral("after the tab at %1 here, %2 in Qt's edit")
                            .arg(memoX(afterTab) - memoX(0))
                            .arg(editAfterTab - editStart)));
  }

  // What is drawn: the lines in the view's ink, and an emoji in colour from the emoji font.
  void linesAndEmojiAreDrawn() {
    TMemo memo;
    memo.resize(300, 80);
    memo.setFont(QFont(QStringLiteral("Arial Narrow"), 20));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const auto inked = [&memo] {
      const QImage image = memo.viewport()->grab().toImage();
      int dark = 0;
      int coloured = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QColor c = image.pixelColor(x, y);
          if (qGray(c.rgb()) < 100) ++dark;
          if (c.hsvSaturation() > 100 && c.value() > 100) ++coloured;
        }
      return std::make_pair(dark, coloured);
    };
    // The caret is the only ink of an empty view.
    const int caret = inked().first;
    QCOMPARE(inked().second, 0);
    memo.AddLine("\xC6\xC6\xC6 text");
    const auto [dark, coloured] = inked();
    QVERIFY2(dark > caret + 20, qPrintable(QStringLiteral("%1 against %2").arg(dark).arg(caret)));
    QCOMPARE(coloured, 0);
    memo.setPlainText(kEmoji + kEmoji);
    QVERIFY2(inked().second > 20, "no colour drawn for the emoji");
  }
};

QTEST_MAIN(ResultViewTest)
#include "ResultViewTest.moc"
