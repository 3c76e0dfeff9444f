// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation chooser on its own, over listings made up here: every key that moves its row,
// from the filter and from the list, on lists of one, two and many rows with greyed groups
// first, last and alone, with and without a filter.
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "ui/fConversation.h"

using namespace pairloom;

namespace {

// "Anna,*Crew,Boris": one choice a name, a star for a group.
ExportContents Listing(const QString& rows) {
  ExportContents contents;
  contents.kind = SourceKind::kSmsBackup;
  int number = 0;
  for (QString row : rows.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    ExportChoice choice;
    choice.group = row.startsWith(QLatin1Char('*'));
    if (choice.group) row.remove(0, 1);
    choice.name = row.toStdString();
    choice.number = "+7912345670" + std::to_string(number++);
    choice.key = choice.number;
    choice.messages = 3;
    choice.first = 1204700400000LL;
    choice.last = choice.first + 60000;
    contents.choices.push_back(choice);
  }
  return contents;
}

QString CurrentName(const TfmConversation& dialog) {
  const QTreeWidgetItem* item = dialog.lvChoices->currentItem();
  if (item == nullptr) return QStringLiteral("<none>");
  return item->text(0).section(QLatin1Char(' '), 0, 0);
}

using Keys = QList<int>;

}  // namespace

class ChooserTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each key goes where it belongs and is spent there: a move the list cannot make leaves the
  // row, the focus and the program as they were (it used to bounce between the dialog and the
  // list until the stack ran out).
  void keysMoveTheRowOnce_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("inList");  // the keys typed with the focus in the list
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("cursor");  // the filter's cursor after the keys; -1 in the list

    const int up = Qt::Key_Up, down = Qt::Key_Down, pageUp = Qt::Key_PageUp;
    const int pageDown = Qt::Key_PageDown, left = Qt::Key_Left, right = Qt::Key_Right;
    const int home = Qt::Key_Home, end = Qt::Key_End;
    const QString many = QStringLiteral(
        "A1,A2,A3,A4,A5,A6,A7,A8,A9,B1,B2,B3,B4,B5,B6,B7,B8,B9,"
        "C1,C2,C3,C4,C5,C6,C7,C8,C9,D1,D2,D3,D4,D5,D6,D7,D8,D9");
    QTest::newRow("one row, Up in the filter") << "Solo"
                                               << "" << false << Keys{up} << "Solo" << 0;
    QTest::newRow("one row, Down in the filter") << "Solo"
                                                 << "" << false << Keys{down, down} << "Solo" << 0;
    QTest::newRow("one row, pages in the filter")
        << "Solo"
        << "" << false << Keys{pageUp, pageDown} << "Solo" << 0;
    QTest::newRow("one row, every key in the list")
        << "Solo"
        << "" << true << Keys{up, down, pageUp, pageDown, left, right, home, end} << "Solo" << -1;
    QTest::newRow("two rows, Up on the first") << "Anna,Boris"
                                               << "" << false << Keys{up, up} << "Anna" << 0;
    QTest::newRow("two rows, Down past the last")
        << "Anna,Boris"
        << "" << false << Keys{down, down, down} << "Boris" << 0;
    QTest::newRow("two rows, Down then Up") << "Anna,Boris"
                                            << "" << false << Keys{down, up} << "Anna" << 0;
    QTest::newRow("greyed last, Down in the filter")
        << "Anna,Boris,*Crew"
        << "" << false << Keys{down, down, down} << "Boris" << 0;
    QTest::newRow("greyed last, Page Down in the filter")
        << "Anna,Boris,*Crew"
        << "" << false << Keys{pageDown, pageDown} << "Boris" << 0;
    QTest::newRow("greyed first, Up in the filter")
        << "*Crew,Anna,Boris"
        << "" << false << Keys{up, pageUp, up} << "Anna" << 0;
    QTest::newRow("greyed first, Up and Home in the list")
        << "*Crew,Anna,Boris"
        << "" << true << Keys{down, up, up, home, left} << "Anna" << -1;
    QTest::newRow("greyed last, Down and End in the list")
        << "Anna,Boris,*Crew"
        << "" << true << Keys{end, down, right, pageDown} << "Boris" << -1;
    QTest::newRow("greyed only, every key in the filter")
        << "*Crew"
        << "" << false << Keys{up, down, pageUp, pageDown} << "<none>" << 0;
    QTest::newRow("greyed only, every key in the list")
        << "*Crew"
        << "" << true << Keys{up, down, pageUp, pageDown, left, right, home, end} << "<none>" << -1;
    QTest::newRow("greyed between, skipped both ways")
        << "Anna,*Crew,Boris"
        << "" << false << Keys{down, down, up} << "Anna" << 0;
    QTest::newRow("Left and Right move the row in the list")
        << "Anna,Boris,Cid"
        << "" << true << Keys{right, right, left} << "Boris" << -1;
    QTest::newRow("many rows, pages to the end and back")
        << many << "" << false << Keys{pageDown, pageDown, pageDown, pageDown, pageDown} << "D9"
        << 0;
    QTest::newRow("many rows, End and Home in the list")
        << many << "" << true << Keys{end, down, home, up} << "A1" << -1;
    // The filter's own keys stay its own: the row does not move, the cursor does.
    QTest::newRow("filter keeps Left, Right, Home and End")
        << "Anna,Abel,Boris"
        << "a" << false << Keys{home, right, left, end, left} << "Anna" << 0;
    QTest::newRow("filtered, Down past the last shown")
        << "Anna,Boris,Abel"
        << "a" << false << Keys{down, down, down} << "Abel" << 1;
    QTest::newRow("filtered to nothing, every key")
        << "Anna,Boris"
        << "zz" << false << Keys{up, down, pageUp, pageDown} << "<none>" << 2;
  }
  void keysMoveTheRowOnce() {
    QFETCH(QString, rows);
    QFETCH(QString, filter);
    QFETCH(bool, inList);
    QFETCH(Keys, keys);
    QFETCH(QString, current);
    QFETCH(int, cursor);
    TfmConversation dialog(nullptr, Listing(rows), TimeZone::System());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.edFilter->hasFocus(), 5000);
    if (!filter.isEmpty()) test::TypeText(dialog.edFilter, filter);
    QWidget* focus = dialog.edFilter;
    if (inList) {
      QTest::keyClick(dialog.edFilter, Qt::Key_Tab);
      QVERIFY(dialog.lvChoices->hasFocus());
      focus = dialog.lvChoices;
    }
    for (const int key : keys) QTest::keyClick(focus, static_cast<Qt::Key>(key));
    QCOMPARE(CurrentName(dialog), current);
    QVERIFY2(focus->hasFocus(), "the focus moved");
    QVERIFY(dialog.isVisible());
    if (cursor >= 0) QCOMPARE(dialog.edFilter->cursorPosition(), cursor);
  }
};

QTEST_MAIN(ChooserTest)
#include "ChooserTest.moc"
