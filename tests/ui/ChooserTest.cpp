// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation chooser, on its own over listings made up here and in the real window over
// export files: every key that moves its row, from the filter and from the list, on lists of
// one, two and many rows with greyed groups first, last and alone, with and without a filter;
// the filter by name and by number in its usual spellings; its title and buttons; its fit on
// the screen (the program runs once per screen size and scale factor); an export with nothing
// to take, and a chat's authors counted alike in the chooser and on the source line.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

#include "tests/support/QtSupport.h"
#include "tests/support/WindowTest.h"
#include "tests/ui/WindowHelpers.h"
#include "ui/controls/Translations.h"
#include "ui/fConversation.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

using test::AsChooser;
using test::OnChooser;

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
    choice.number = "+7 912 345-67-" + std::to_string(10 + number++);
    choice.key = "+79123456" + choice.number.substr(choice.number.size() - 5, 2) +
                 choice.number.substr(choice.number.size() - 2);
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

// Rows of an export's listing as the core makes them: name, number as shown, international key.
struct Row {
  std::string name, number, key;
  std::size_t messages;
  bool group = false;
};

ExportContents ListingOf(const std::vector<Row>& rows, ChoiceKind choosing) {
  ExportContents contents;
  contents.kind = SourceKind::kSmsBackup;
  contents.choosing = choosing;
  contents.numbersRegion.region = "RU";
  for (const Row& row : rows) {
    ExportChoice choice;
    choice.name = row.name;
    choice.number = row.number;
    choice.key = row.key.empty() ? row.name : row.key;
    choice.messages = row.messages;
    choice.first = 1204700400000LL;
    choice.last = choice.first + 86400000LL * 400;
    choice.group = row.group;
    contents.choices.push_back(choice);
  }
  return contents;
}

QStringList ShownNames(const TfmConversation& dialog) {
  QStringList names;
  for (int i = 0; i < dialog.lvChoices->topLevelItemCount(); ++i)
    if (!dialog.lvChoices->topLevelItem(i)->isHidden())
      names << dialog.lvChoices->topLevelItem(i)->text(0).section(QLatin1Char(' '), 0, 0);
  return names;
}

// A program folder with a message folder on either side and export files beside them.
struct Window {
  Window() {
    test::WriteMessages(dir.path() + QStringLiteral("/Master"), 2);
    test::WriteMessages(dir.path() + QStringLiteral("/Slave"), 2);
  }
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.path() + QLatin1Char('/') + name;
    test::WriteFile(path, bytes);
    return path;
  }
  QTemporaryDir dir;
};

}  // namespace

class ChooserTest : public test::WindowTest {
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
    TfmConversation dialog(nullptr, Listing(rows), TimeZone::System(), QStringLiteral("Ведущий"));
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

  // A number in any usual spelling finds its conversation, as the console's choice by number
  // does; digits match whatever the grouping; a name matches in any case; a filter too long to
  // be a number is plain text.
  void filterFindsByNameAndNumber_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    const QStringList anna{QStringLiteral("Anna")}, boris{QStringLiteral("Boris")};
    const QStringList none;
    QTest::newRow("national digits") << "9123456789" << anna;
    QTest::newRow("international") << "+79123456789" << anna;
    QTest::newRow("trunk prefix") << "89123456789" << anna;
    QTest::newRow("trunk prefix, grouped") << "8 (912) 345-67-89" << anna;
    QTest::newRow("international, grouped otherwise") << "+7-912-34-56-789" << anna;
    QTest::newRow("a part, grouped") << "345 67-8" << anna;
    QTest::newRow("a part, other grouping") << "(926) 12" << boris;
    QTest::newRow("digits shared")
        << "12" << QStringList{QStringLiteral("Anna"), QStringLiteral("Boris")};
    QTest::newRow("name, any case") << "BOR" << boris;
    QTest::newRow("name inside") << "nn" << anna;
    QTest::newRow("Cyrillic name") << "ВИКТ" << QStringList{QStringLiteral("Виктор")};
    QTest::newRow("no such number") << "89990000000" << none;
    QTest::newRow("number too long to be one")
        << QStringLiteral("+7") + QString(70, QLatin1Char(' ')) + QStringLiteral("9123456789")
        << none;
    QTest::newRow("digits and letters") << "912a" << none;
  }
  void filterFindsByNameAndNumber() {
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    TfmConversation dialog(nullptr,
                           ListingOf({{"Anna", "+7 912 345-67-89", "+79123456789", 5},
                                      {"Boris", "+7 926 123-45-67", "+79261234567", 3},
                                      {"Виктор", "Bank", "Bank", 2}},
                                     ChoiceKind::kConversation),
                           TimeZone::System(), QStringLiteral("Ведущий"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    test::TypeText(dialog.edFilter, filter);
    QCOMPARE(ShownNames(dialog), shown);
    QCOMPARE(dialog.bnOpen->isEnabled(), !shown.isEmpty());
  }

  // Open is the default, usable only while a row can be taken; it takes the current row.
  // Escape and Cancel leave nothing chosen.
  void openAndCancel() {
    const ExportContents listing =
        ListingOf({{"Crew", "", "g1", 9, true}, {"Anna", "+7 912 345-67-89", "+79123456789", 5}},
                  ChoiceKind::kConversation);
    {
      TfmConversation dialog(nullptr, listing, TimeZone::System(), QStringLiteral("Ведущий"));
      dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      QVERIFY(dialog.bnOpen->isDefault());
      QVERIFY(dialog.bnOpen->isEnabled());
      test::TypeText(dialog.edFilter, QStringLiteral("crew"));  // the group alone
      QVERIFY(!dialog.bnOpen->isEnabled());
      QTest::keyClick(dialog.edFilter, Qt::Key_Return);
      QVERIFY(dialog.isVisible());
      dialog.edFilter->clear();
      QVERIFY(dialog.bnOpen->isEnabled());
      QTest::mouseClick(dialog.bnOpen, Qt::LeftButton);
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(dialog.Chosen(), std::size_t{1});
    }
    for (const bool escape : {true, false}) {
      TfmConversation dialog(nullptr, listing, TimeZone::System(), QStringLiteral("Ведущий"));
      dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      if (escape)
        QTest::keyClick(dialog.edFilter, Qt::Key_Escape);
      else
        QTest::mouseClick(dialog.bbButtons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
      QVERIFY(!dialog.isVisible());
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
  }

  // The buttons are Qt's standard ones, in the user's language as the question boxes' are.
  void buttonsFollowQtsTranslation() {
    QTranslator* translator = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
    if (translator == nullptr) QSKIP("Qt's Russian translation is not installed");
    const auto removeTranslator = qScopeGuard([translator] {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    });
    TfmConversation dialog(nullptr, Listing(QStringLiteral("Anna")), TimeZone::System(),
                           QStringLiteral("Ведущий"));
    for (const auto& [button, english] : {std::pair{QDialogButtonBox::Open, "Open"},
                                          std::pair{QDialogButtonBox::Cancel, "Cancel"}}) {
      const QString translated = QCoreApplication::translate("QPlatformTheme", english);
      QVERIFY2(translated != QLatin1String(english), english);
      QCOMPARE(dialog.bbButtons->button(button)->text(), translated);
    }
  }

  // On the screen this run has (its size and scale factor): the dialog within the available
  // area, no scrolling sideways, the counts and days whole, a long name cut and whole in its
  // tooltip; where even the shortest name leaves no room, the number column goes.
  void fitsTheScreen() {
    const std::string longName =
        "Александра Константиновна Преображенская-Рождественская из Санкт-Петербурга";
    TfmConversation dialog(nullptr,
                           ListingOf({{longName, "+7 912 345-67-89", "+79123456789", 123456},
                                      {"Boris", "+7 926 123-45-67", "+79261234567", 3}},
                                     ChoiceKind::kConversation),
                           TimeZone::System(), QStringLiteral("Ведущий"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    const QRect area = dialog.screen()->availableGeometry();
    QVERIFY2(area.contains(dialog.frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(dialog.frameGeometry().width())
                            .arg(dialog.frameGeometry().height())
                            .arg(area.width())
                            .arg(area.height())));
    QTreeWidget* list = dialog.lvChoices;
    QTRY_COMPARE(list->horizontalScrollBar()->maximum(), 0);
    int used = 0;
    for (int column = 0; column < list->columnCount(); ++column)
      if (!list->isColumnHidden(column)) used += list->columnWidth(column);
    QVERIFY2(used <= list->viewport()->width(), qPrintable(QString::number(used)));
    const QFontMetrics metrics = list->fontMetrics();
    QTreeWidgetItem* first = list->topLevelItem(0);
    for (const int column : {2, 3, 4})
      QVERIFY2(metrics.horizontalAdvance(first->text(column)) < list->columnWidth(column),
               qPrintable(first->text(column)));
    const QString name = QString::fromStdString(longName);
    QVERIFY(metrics.horizontalAdvance(name) > list->columnWidth(0));
    QCOMPARE(first->toolTip(0), name);
    // The name gives way before the number goes, down to about eight characters.
    const int shortName =
        8 * metrics.averageCharWidth() + 12 + metrics.horizontalAdvance(QChar(0x2026));
    if (list->isColumnHidden(1))
      QVERIFY(list->columnWidth(0) - metrics.horizontalAdvance(first->text(1)) < shortName);
    else
      QVERIFY(list->columnWidth(0) >= 8 * metrics.averageCharWidth());
    // What is drawn: the name's row in the list's own picture holds the counts.
    QVERIFY(list->visualItemRect(first).right() <= list->viewport()->width());
  }

  // The title names the panel's participant as its name edit holds it: typed, or the default.
  // A chat's authors have no numbers, and their column is not shown; each author's count is
  // the one the source line shows.
  void titleAndAuthorCounts() {
    Window fixture;
    const QString chat =
        fixture.Write(QStringLiteral("chat.txt"),
                      "[15.03.08, 23:50:12] Ann: one\n[15.03.08, 23:51:00] Bob: two\n"
                      "[16.03.08, 00:10:00] Bob: three\n");
    TfmMain w(QFile::encodeName(fixture.dir.path() + QLatin1Char('/')).toStdString());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QString title, annCount;
    bool numberHidden = false;
    OnChooser([&](TfmConversation* c) {
      title = c->windowTitle();
      numberHidden = c->lvChoices->isColumnHidden(1);
      const QList<QTreeWidgetItem*> ann =
          c->lvChoices->findItems(QStringLiteral("Ann"), Qt::MatchExactly);
      if (ann.size() == 1) {
        annCount = ann[0]->text(2);
        c->lvChoices->setCurrentItem(ann[0]);
      }
      QTest::keyClick(c->lvChoices, Qt::Key_Return);
    });
    w.fmMasterPerson->ChooseSource(chat);
    QCOMPARE(title, QStringLiteral("Кто из авторов чата — «Ведущий»?"));
    QVERIFY(numberHidden);
    QCOMPARE(annCount, QStringLiteral("1"));
    QVERIFY(w.fmMasterPerson->Export().has_value());
    QCOMPARE(w.fmMasterPerson->laSource->toolTip(), QStringLiteral("Автор чата (1): Ann"));
    QCOMPARE(w.fmSlavePerson->laSource->toolTip(), QStringLiteral("Автор чата (2): Bob"));

    // The follower's name typed: the title names it; emptied, the default.
    for (const QString& typed : {QStringLiteral("Аня"), QString()}) {
      w.fmSlavePerson->edName->setFocus();
      w.fmSlavePerson->edName->selectAll();
      QTest::keyClick(w.fmSlavePerson->edName, Qt::Key_Delete);
      if (!typed.isEmpty()) test::TypeText(w.fmSlavePerson->edName, typed);
      OnChooser([&](TfmConversation* c) {
        title = c->windowTitle();
        c->reject();
      });
      w.fmSlavePerson->ChooseSource(chat);
      QCOMPARE(title, QStringLiteral("Кто из авторов чата — «") +
                          (typed.isEmpty() ? QStringLiteral("Ведомый") : typed) +
                          QStringLiteral("»?"));
    }
  }

  // An export with nothing that can be taken opens no empty list: the source line says why in
  // Russian, how many records were at fault and where they are listed, never the reader's
  // English words, and Process is disabled. A JSON export's message
  // without a time to use is counted but can't be taken, as a backup's record without a date.
  void nothingToTakeSaysWhy_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");
    QTest::newRow("backup's only record without a date")
        << QStringLiteral("bad.xml")
        << QByteArray(
               "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n"
               "  <sms protocol=\"0\" address=\"+79123456789\" date=\"notatime\" "
               "type=\"2\" body=\"hi\" contact_name=\"Anna\" />\n</smses>\n")
        << QStringLiteral("записей с ошибками — 1;");
    QTest::newRow("one chat's only message without a time")
        << QStringLiteral("chat.json")
        << QByteArray(R"({"name":"Anna","type":"personal_chat","id":7,"messages":[)"
                      R"({"id":1,"type":"message","from":"Anna","from_id":"user1","text":"hi"}]})")
        << QStringLiteral("записей с ошибками — 1;");
    QTest::newRow("full export's chats without a time")
        << QStringLiteral("full.json")
        << QByteArray(R"({"personal_information":{"user_id":5,"first_name":"Me"},)"
                      R"("chats":{"list":[{"name":"Anna","type":"personal_chat","id":7,)"
                      R"("messages":[{"id":4,"type":"message","from":"Anna","from_id":"user1",)"
                      R"("date_unixtime":"0","text":"hi"}]}]}})")
        << QStringLiteral("записей с ошибками — 1;");
  }
  void nothingToTakeSaysWhy() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    Window fixture;
    const QString bad = fixture.Write(name, bytes);
    TfmMain w(QFile::encodeName(fixture.dir.path() + QLatin1Char('/')).toStdString());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    bool opened = false;
    OnChooser([&](TfmConversation* c) {
      opened = true;
      c->reject();
    });
    w.fmMasterPerson->ChooseSource(bad);
    test::CancelPendingModals();
    QVERIFY2(!opened, "an empty chooser opened");
    QVERIFY(!w.fmMasterPerson->Export().has_value());
    const QString line = w.fmMasterPerson->laSource->toolTip();
    QVERIFY2(line.startsWith(QStringLiteral("Нет сообщений, которые можно взять: ")),
             qPrintable(line));
    QVERIFY2(line.contains(why), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("pairloom-merge --check ФАЙЛ")), qPrintable(line));
    QVERIFY2(!line.contains(name) && !line.contains(QStringLiteral("message")), qPrintable(line));
    QVERIFY(w.fmMasterPerson->laSource->isVisible());
    QVERIFY(!w.bnProcess->isEnabled());
  }

  // The folder edit opens by a key what "..." opens, which takes no focus: Alt+Down or F4, named
  // in the edit's hint. The folder dialog for a folder, the chooser for a typed export, and the
  // chooser again over the panel's own export, its listing kept.
  void folderEditKeyOpensTheChooser_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier);
    QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier);
  }
  void folderEditKeyOpensTheChooser() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const auto press = [&](QWidget* edit) {
      QTest::keyClick(edit, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    };
    Window fixture;
    const QString phone = fixture.Write(
        QStringLiteral("phone.xml"),
        "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"3\">\n"
        "  <sms protocol=\"0\" address=\"+79123456789\" date=\"1204700400000\" type=\"2\" "
        "body=\"a\" contact_name=\"Anna\" />\n"
        "  <sms protocol=\"0\" address=\"+79123456789\" date=\"1204700460000\" type=\"1\" "
        "body=\"b\" contact_name=\"Anna\" />\n"
        "  <sms protocol=\"0\" address=\"+79261234567\" date=\"1204700520000\" type=\"1\" "
        "body=\"c\" contact_name=\"Boris\" />\n</smses>\n");
    TfmMain w(QFile::encodeName(fixture.dir.path() + QLatin1Char('/')).toStdString());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    TfmPerson* panel = w.fmMasterPerson;
    QVERIFY(panel->edDirectory->toolTip().contains(QStringLiteral("Alt+↓ или F4")));

    bool folderAsked = false;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      folderAsked = true;
      d->reject();
    });
    panel->edDirectory->setFocus();
    press(panel->edDirectory);
    QTRY_VERIFY2_WITH_TIMEOUT(folderAsked, "the folder dialog", test::kModalWaitMs);

    panel->edDirectory->setFocus();
    panel->edDirectory->selectAll();
    test::TypeText(panel->edDirectory, phone);
    QVERIFY(panel->edDirectory->toolTip().contains(QStringLiteral("выбрать переписку")));
    QStringList offered;
    OnChooser([&](TfmConversation* c) {
      offered = ShownNames(*c);
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    press(panel->edDirectory);
    QTRY_VERIFY2_WITH_TIMEOUT(panel->Export().has_value(), "the chooser over the typed export",
                              test::kModalWaitMs);
    QCOMPARE(offered, (QStringList{QStringLiteral("Anna"), QStringLiteral("Boris")}));
    QCOMPARE(panel->Export()->contents.choices[panel->Export()->chosen].name, std::string("Anna"));
    QVERIFY(panel->edDirectory->toolTip().contains(QStringLiteral("выбрать переписку заново")));

    // Again, over what the panel keeps: the file is gone, the listing is not.
    QVERIFY(QFile::remove(phone));
    QString startsAt;
    OnChooser([&](TfmConversation* c) {
      startsAt = CurrentName(*c);
      QTest::keyClick(c->edFilter, Qt::Key_Down);
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    panel->edDirectory->setFocus();
    press(panel->edDirectory);
    QTRY_COMPARE_WITH_TIMEOUT(panel->Export()->contents.choices[panel->Export()->chosen].name,
                              std::string("Boris"), test::kModalWaitMs);
    QCOMPARE(startsAt, QStringLiteral("Anna"));  // the row chosen before
    QCOMPARE(w.fmSlavePerson->edName->text(), QStringLiteral("Boris"));

    // And again: it starts at Boris now, and Escape keeps him.
    OnChooser([&](TfmConversation* c) {
      startsAt = CurrentName(*c);
      QTest::keyClick(c->edFilter, Qt::Key_Escape);
    });
    press(panel->edDirectory);
    QTRY_COMPARE_WITH_TIMEOUT(startsAt, QStringLiteral("Boris"), test::kModalWaitMs);
    QCOMPARE(panel->Export()->contents.choices[panel->Export()->chosen].name, std::string("Boris"));
    QVERIFY(w.fmSlavePerson->Export()->otherSide);
  }
};

QTEST_MAIN(ChooserTest)
#include "ChooserTest.moc"
