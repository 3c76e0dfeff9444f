// SPDX-License-Identifier: GPL-3.0-or-later
// The panels with phone exports on the real window: the export chosen through the real dialogs,
// its conversation picked (filter, Enter, double click, a group refused, Escape), the follower
// given the other side, a typed name kept, a bad export's reason shown with Process disabled,
// drops, and Process over what the exports hold, also a big backup under the busy rules.
#include <sys/stat.h>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/QtSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowTest.h"
#include "tests/support/ZipFixture.h"
#include "tests/ui/WindowHelpers.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/Gauge.h"
#include "ui/controls/Memo.h"
#include "ui/fConversation.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;

namespace {

using test::AsChooser;
using test::OnChooser;
using test::Show;

// 2008-03-05 07:00 UTC and on, a minute apart: the same day in any zone's wall clock but the
// farthest ones.
constexpr long long kT0 = 1204700400000LL;
constexpr long long kMinute = 60 * 1000;

std::string Sms(const std::string& address, long long when, int type, const std::string& body,
                const std::string& contact) {
  return "  <sms protocol=\"0\" address=\"" + address + "\" date=\"" + std::to_string(when) +
         "\" type=\"" + std::to_string(type) + "\" body=\"" + body + "\" contact_name=\"" +
         contact + "\" date_sent=\"0\" />\n";
}

std::string Backup(const std::string& records) {
  return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n" +
         records + "</smses>\n";
}

// Anna's conversation (three messages) and Boris's (one) on the lead's phone.
QByteArray TwoConversations() {
  return QByteArray::fromStdString(
      Backup(Sms("+79123456789", kT0, 2, "hello Anna", "Anna") +
             Sms("+79123456789", kT0 + kMinute, 1, "hi there", "Anna") +
             Sms("+79261234567", kT0 + 2 * kMinute, 1, "Boris here", "Boris") +
             Sms("+79123456789", kT0 + 3 * kMinute, 2, "bye &#55357;&#56832;", "Anna")));
}

struct Fixture {
  Fixture() {
    test::WriteMessages(Path(QStringLiteral("Master")), 2);
    test::WriteMessages(Path(QStringLiteral("Slave")), 2);
    test::WriteFile(Path(QStringLiteral("phone.xml")), TwoConversations());
  }
  QTemporaryDir dir;
  QString Path(const QString& sub = QString()) const { return dir.path() + QLatin1Char('/') + sub; }
  std::string Bytes() const { return QFile::encodeName(Path()).toStdString(); }
};

QStringList RowNames(const TfmConversation* dialog) {
  QStringList names;
  for (int i = 0; i < dialog->lvChoices->topLevelItemCount(); ++i)
    if (!dialog->lvChoices->topLevelItem(i)->isHidden())
      names << dialog->lvChoices->topLevelItem(i)->text(0);
  return names;
}

QString ViewText(TfmMain& w) { return Cp1251ToQString(w.meResult->Text()); }

}  // namespace

class ExportSourceTest : public test::WindowTest {
  Q_OBJECT

 private Q_SLOTS:
  // Through the real "..." dialog turned to an export file, then the conversation dialog:
  // most messages first, the filter, Enter; the follower gets the other side and the contact's
  // name; Process makes the transcript of the one phone.
  void chooseThroughTheDialogsAndProcess() {
    Fixture fixture;
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    QStringList shownRows, filteredRows;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      auto* exportFile = d->findChild<QPushButton*>(QStringLiteral("exportFileButton"));
      QVERIFY(exportFile != nullptr);
      exportFile->click();
      QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
      QVERIFY(d->nameFilters().contains(QStringLiteral("Все файлы (*)")));
      OnChooser([&](TfmConversation* c) {
        shownRows = RowNames(c);
        test::TypeText(c->edFilter, QStringLiteral("bor"));
        filteredRows = RowNames(c);
        c->edFilter->clear();
        test::TypeText(c->edFilter, QStringLiteral("ann"));
        QTest::keyClick(c->edFilter, Qt::Key_Return);
      });
      test::EnterName(d, fixture.Path(QStringLiteral("phone.xml")));
      test::PressAccept(d);
    });
    QTest::mouseClick(w.fmMasterPerson->sbDirectory, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.fmMasterPerson->Export().has_value(), 10000);
    QCOMPARE(shownRows, (QStringList{QStringLiteral("Anna"), QStringLiteral("Boris")}));
    QCOMPARE(filteredRows, QStringList{QStringLiteral("Boris")});
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), fixture.Path(QStringLiteral("phone.xml")));
    QVERIFY(w.fmMasterPerson->laSource->isVisible());
    QVERIFY(w.fmMasterPerson->laSource->text().contains(QStringLiteral("Anna")));
    // The follower: the same export's other side, named after the contact.
    QVERIFY(w.fmSlavePerson->Export().has_value());
    QVERIFY(w.fmSlavePerson->Export()->otherSide);
    QCOMPARE(w.fmSlavePerson->edName->text(), QStringLiteral("Anna"));
    QVERIFY(w.bnProcess->isEnabled());

    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(!w.Busy() && (w.meResult->LineCount() > 0 || !errors.texts.isEmpty()),
                              "the run's end", 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char(10))));
    const QString text = ViewText(w);
    QVERIFY2(text.contains(QStringLiteral("Ведущий:\thello Anna")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Anna:\thi there")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("Boris here")));
    QCOMPARE(text.count(QStringLiteral(":\t")), 3);
    // Every character of the export is in the view, the emoji that Windows-1251 lacks too.
    QVERIFY(QString::fromStdString(w.meResult->TextUtf8())
                .contains(QStringLiteral("Ведущий:\tbye ") + QString::fromUcs4(U"\U0001F600")));
  }

  // Under a locale that names no territory, the backup's own numbers say how its national
  // spellings read: Anna's three spellings are one row, and Process merges all her messages.
  void nationalSpellingsJoinWithoutALocaleRegion() {
    const QByteArray locale = qgetenv("LC_ALL");
    const bool hadLocale = qEnvironmentVariableIsSet("LC_ALL");
    qputenv("LC_ALL", "C");
    const auto restore = qScopeGuard([&] {
      if (hadLocale)
        qputenv("LC_ALL", locale);
      else
        qunsetenv("LC_ALL");
    });
    Fixture fixture;
    test::WriteFile(fixture.Path(QStringLiteral("mixed.xml")),
                    QByteArray::fromStdString(
                        Backup(Sms("+79123456789", kT0, 2, "hello Anna", "Anna") +
                               Sms("89123456789", kT0 + kMinute, 1, "hi there", "Anna") +
                               Sms("+79261234567", kT0 + 2 * kMinute, 1, "Boris here", "Boris") +
                               Sms("8 (912) 345-67-89", kT0 + 3 * kMinute, 2, "bye", "Anna"))));
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    QStringList rows;
    OnChooser([&](TfmConversation* c) {
      for (int i = 0; i < c->lvChoices->topLevelItemCount(); ++i)
        rows << c->lvChoices->topLevelItem(i)->text(1) + QLatin1Char(' ') +
                    c->lvChoices->topLevelItem(i)->text(2);
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("mixed.xml")));
    QCOMPARE(rows, (QStringList{QStringLiteral("+7 912 345-67-89 3"),
                                QStringLiteral("+7 926 123-45-67 1")}));
    QVERIFY(w.fmMasterPerson->Export().has_value());

    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(!w.Busy() && (w.meResult->LineCount() > 0 || !errors.texts.isEmpty()),
                              "the run's end", 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char(10))));
    const QString text = ViewText(w);
    QCOMPARE(text.count(QStringLiteral(":\t")), 3);
    QVERIFY2(text.contains(QStringLiteral("Anna:\thi there")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Ведущий:\tbye")), qPrintable(text));
  }

  // A double click takes a row; a group's row is refused by Enter and by a double click; Escape
  // leaves the panel as it was.
  void doubleClickGroupAndEscape() {
    Fixture fixture;
    // Three authors: a group chat, every row refused.
    test::WriteFile(fixture.Path(QStringLiteral("group.txt")),
                    "[15.03.08, 23:50:12] Ann: one\n[15.03.08, 23:51:00] Bob: two\n"
                    "[16.03.08, 00:10:00] Cid: three\n");
    TfmMain w(fixture.Bytes());
    Show(w);
    const QString before = w.fmMasterPerson->edDirectory->text();
    bool refused = false;
    OnChooser([&](TfmConversation* c) {
      QTreeWidgetItem* group = c->lvChoices->topLevelItem(0);
      QTRY_VERIFY(c->isVisible() && !c->lvChoices->visualItemRect(group).isEmpty());
      QVERIFY(group->text(0).contains(QStringLiteral("группа")));
      const QRect place = c->lvChoices->visualItemRect(group);
      QTest::mouseDClick(c->lvChoices->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
      QTest::keyClick(c->lvChoices, Qt::Key_Return);
      refused = c->isVisible();
      QTest::keyClick(c->lvChoices, Qt::Key_Escape);
    });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("group.txt")));
    QVERIFY(refused);
    QVERIFY(!w.fmMasterPerson->Export().has_value());
    QCOMPARE(w.fmMasterPerson->edDirectory->text(), before);

    // A two-author chat: the double-clicked author is this panel's participant.
    test::WriteFile(fixture.Path(QStringLiteral("chat.txt")),
                    "[15.03.08, 23:50:12] Ann: one\n[15.03.08, 23:51:00] Bob: two\n"
                    "[16.03.08, 00:10:00] Bob: three\n");
    OnChooser([&](TfmConversation* c) {
      QTreeWidgetItem* ann = c->lvChoices->findItems(QStringLiteral("Ann"), Qt::MatchExactly)[0];
      QTRY_VERIFY(c->isVisible() && !c->lvChoices->visualItemRect(ann).isEmpty());
      // As the user's hand does it: the press that selects, then the second press.
      const QPoint at = c->lvChoices->visualItemRect(ann).center();
      QTest::mousePress(c->lvChoices->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseRelease(c->lvChoices->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseDClick(c->lvChoices->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      if (c->isVisible()) {
        c->reject();
        QFAIL("a double click on an author's row did not take it");
      }
    });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("chat.txt")));
    QVERIFY(w.fmMasterPerson->Export().has_value());
    QCOMPARE(w.fmMasterPerson->edName->text(), QStringLiteral("Ann"));
    QCOMPARE(w.fmSlavePerson->edName->text(), QStringLiteral("Bob"));
  }

  // A chat that one author wrote alone is taken as the console takes it: the author's row is
  // no group, the author is this panel's side, the partner the other side with no messages,
  // and Process merges the chat.
  void chatOfOneAuthorIsTaken() {
    Fixture fixture;
    test::WriteFile(fixture.Path(QStringLiteral("alone.txt")),
                    "[15.03.08, 23:50:12] Ann: one\n[15.03.08, 23:51:00] Ann: two\n");
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    QStringList rows;
    OnChooser([&](TfmConversation* c) {
      rows = RowNames(c);
      QTest::keyClick(c->edFilter, Qt::Key_Return);
      if (c->isVisible()) {
        c->reject();
        QFAIL("the one author's row was not taken");
      }
    });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("alone.txt")));
    QCOMPARE(rows, QStringList{QStringLiteral("Ann")});
    QVERIFY(w.fmMasterPerson->Export().has_value());
    QCOMPARE(w.fmMasterPerson->edName->text(), QStringLiteral("Ann"));
    QCOMPARE(w.fmMasterPerson->laSource->toolTip(), QStringLiteral("Автор чата (2): Ann"));
    QVERIFY(w.fmSlavePerson->Export().has_value() && w.fmSlavePerson->Export()->otherSide);
    QCOMPARE(w.fmSlavePerson->laSource->toolTip(),
             QStringLiteral("Другая сторона чата (0): в чате пишет только Ann"));
    QVERIFY(w.fmSlavePerson->SourceProblem().isEmpty());
    QVERIFY(w.bnProcess->isEnabled());

    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(!w.Busy() && (w.meResult->LineCount() > 0 || !errors.texts.isEmpty()),
                              "the run's end", 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char(10))));
    const QString text = ViewText(w);
    QCOMPARE(text.count(QStringLiteral(":\t")), 2);
    QVERIFY2(
        text.contains(QStringLiteral("Ann:\tone")) && text.contains(QStringLiteral("Ann:\ttwo")),
        qPrintable(text));
  }

  // Where no country is known (the locale names none, the backup has no international number
  // to tell its own), the source line's tooltip says that numbers without a country code are
  // kept as written; where one is known, or no number is national, it says nothing of it.
  void nationalSpellingsKeptAsWrittenAreTold_data() {
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<bool>("told");
    QTest::newRow("national spellings only")
        << QByteArray::fromStdString(Backup(Sms("89123456789", kT0, 2, "hello", "Anna") +
                                            Sms("89123456789", kT0 + kMinute, 1, "hi", "Anna")))
        << true;
    QTest::newRow("international numbers only")
        << QByteArray::fromStdString(Backup(Sms("+79123456789", kT0, 2, "hello", "Anna"))) << false;
    QTest::newRow("national and the backup's own country")
        << QByteArray::fromStdString(Backup(Sms("89123456789", kT0, 2, "hello", "Anna") +
                                            Sms("+79261234567", kT0 + kMinute, 1, "hi", "Boris")))
        << false;
  }
  void nationalSpellingsKeptAsWrittenAreTold() {
    QFETCH(QByteArray, backup);
    QFETCH(bool, told);
    const char* const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QList<std::optional<QByteArray>> saved;
    for (const char* variable : variables)
      saved << (qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable))
                                                    : std::nullopt);
    qputenv("LC_ALL", "C");
    const auto restore = qScopeGuard([&] {
      for (int i = 0; i < saved.size(); ++i) {
        if (saved[i])
          qputenv(variables[i], *saved[i]);
        else
          qunsetenv(variables[i]);
      }
    });
    Fixture fixture;
    test::WriteFile(fixture.Path(QStringLiteral("kept.xml")), backup);
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("kept.xml")));
    QVERIFY(w.fmMasterPerson->Export().has_value());
    const QString tip = w.fmMasterPerson->laSource->toolTip();
    QCOMPARE(tip.contains(QStringLiteral("Номера без кода страны оставлены как написаны")), told);
    QCOMPARE(w.fmMasterPerson->edDirectory->toolTip().contains(QStringLiteral("оставлены")), told);
  }

  // A name the user typed stays; a panel holding a source the user chose is not overwritten.
  void typedNameAndChosenSourceStay() {
    Fixture fixture;
    TfmMain w(fixture.Bytes());
    Show(w);
    w.fmSlavePerson->edName->clear();
    test::TypeText(w.fmSlavePerson->edName, QStringLiteral("Аня"));
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("phone.xml")));
    QVERIFY(w.fmSlavePerson->Export().has_value());
    QCOMPARE(w.fmSlavePerson->edName->text(), QStringLiteral("Аня"));

    // The follower's own folder, chosen by the user, stays when the lead picks again.
    w.fmSlavePerson->edDirectory->setFocus();
    w.fmSlavePerson->edDirectory->selectAll();
    test::TypeText(w.fmSlavePerson->edDirectory, fixture.Path(QStringLiteral("Slave")));
    QVERIFY(!w.fmSlavePerson->Export().has_value());
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("phone.xml")));
    QVERIFY(!w.fmSlavePerson->Export().has_value());
    QCOMPARE(w.fmSlavePerson->edDirectory->text(), fixture.Path(QStringLiteral("Slave")));
    QVERIFY(w.bnProcess->isEnabled());
  }

  // A contact's name with characters Windows-1251 lacks reaches the follower's name and the
  // export run's lines whole.
  void contactNameKeepsEveryCharacter() {
    Fixture fixture;
    test::ErrorRecorder errors;
    test::WriteFile(fixture.Path(QStringLiteral("flower.xml")),
                    QByteArray::fromStdString(Backup(
                        Sms("+79123456789", kT0, 1, "hi", "Аня &#55356;&#57144;") +
                        Sms("+79123456789", kT0 + kMinute, 2, "hello", "Аня &#55356;&#57144;"))));
    TfmMain w(fixture.Bytes());
    Show(w);
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("flower.xml")));
    const QString name = QStringLiteral("Аня ") + QString::fromUcs4(U"\U0001F338");
    QCOMPARE(w.fmSlavePerson->edName->text(), name);
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(!w.Busy() && (w.meResult->LineCount() > 0 || !errors.texts.isEmpty()),
                              "the run's end", 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char(10))));
    const QString text = QString::fromStdString(w.meResult->TextUtf8());
    QVERIFY2(text.contains(name + QStringLiteral(":\thi")), qPrintable(text));
  }

  // A typed path that is no export, or an export whose conversation is not chosen yet: the
  // panel says why, and Process is disabled.
  void badExportShowsWhy_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    QTest::newRow("another kind") << QByteArray("just some words\n")
                                  << QStringLiteral("не экспорт");
    QTest::newRow("no conversation chosen") << TwoConversations() << QStringLiteral("не выбрана");
  }
  void badExportShowsWhy() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    Fixture fixture;
    test::WriteFile(fixture.Path(QStringLiteral("file.bin")), bytes);
    TfmMain w(fixture.Bytes());
    Show(w);
    QVERIFY(w.bnProcess->isEnabled());
    w.fmMasterPerson->edDirectory->setFocus();
    w.fmMasterPerson->edDirectory->selectAll();
    test::TypeText(w.fmMasterPerson->edDirectory, fixture.Path(QStringLiteral("file.bin")));
    QVERIFY(!w.bnProcess->isEnabled());
    QVERIFY(w.fmMasterPerson->laSource->isVisible());
    QVERIFY2(w.fmMasterPerson->laSource->text().contains(says),
             qPrintable(w.fmMasterPerson->laSource->text()));
    QVERIFY(w.fmMasterPerson->edDirectory->toolTip().startsWith(
        w.fmMasterPerson->laSource->toolTip() + QLatin1Char('\n')));
  }

  // A broken export fails its listing: the panel says why in Russian, where the file breaks
  // off and the parser's words after ours, and nothing is asked. A chat's ZIP says so too: two
  // chats in it, or an entry that would expand past the bound, with the console merger's way to
  // merge it.
  void brokenExportListing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    const std::string head = "<?xml version='1.0' encoding='UTF-8' ?>\n<smses count=\"1\">\n";
    QTest::newRow("ends inside a record")
        << QStringLiteral("broken.xml")
        << QByteArray::fromStdString(head + Sms("+79123456789", kT0, 2, "cut", "Anna") +
                                     "  <sms address=\"")
        << QStringLiteral("Экспорт, строка 4, столбец 17: файл обрывается внутри записи (");
    QTest::newRow("ends after a record")
        << QStringLiteral("broken.xml")
        << QByteArray::fromStdString(head + Sms("+79123456789", kT0, 2, "cut", "Anna"))
        << QStringLiteral("файл обрывается после целой записи");
    QTest::newRow("malformed") << QStringLiteral("broken.xml")
                               << QByteArray::fromStdString(
                                      head + Sms("+79123456789", kT0, 2, "a &nbsp; b", "Anna") +
                                      "</smses>\n")
                               << QStringLiteral("Экспорт, строка 3, ");
    QTest::newRow("holds no message")
        << QStringLiteral("broken.xml") << QByteArray::fromStdString(head + "</smses>\n")
        << QStringLiteral("В экспорте нет ни одного сообщения");
    // The ZIPs are made on disk by libzip and handed over as their bytes.
    const QTemporaryDir zips;
    const std::string chat =
        "05.03.2008, 10:00 - Anna: hello\n05.03.2008, 10:01 - Boris: hi there\n";
    const std::string two =
        QFile::encodeName(zips.filePath(QStringLiteral("two.zip"))).toStdString();
    testing::WriteZip(two, {{"a.txt", chat}, {"b.txt", chat}});
    const std::string bomb =
        QFile::encodeName(zips.filePath(QStringLiteral("bomb.zip"))).toStdString();
    testing::WriteZip(bomb, {{"chat.txt", chat + std::string(1 << 16, ' ')}});
    testing::StateEntrySize(bomb, "chat.txt", 0xFFFFFF00u);
    QTest::newRow("two chats in a ZIP")
        << QStringLiteral("chat.zip") << QByteArray::fromStdString(testing::ReadFile(two))
        << QStringLiteral("два чата, выгруженных текстом: «a.txt», «b.txt»");
    QTest::newRow("a likely bomb")
        << QStringLiteral("chat.zip") << QByteArray::fromStdString(testing::ReadFile(bomb))
        << QStringLiteral(
               "похоже на ZIP-бомбу, и он не читается. Если "
               "архиву можно доверять, объедините его в консоли "
               "с пределом выше: pairloom-merge --max-size=РАЗМЕР");
  }
  void brokenExportListing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    Fixture fixture;
    test::WriteFile(fixture.Path(name), bytes);
    TfmMain w(fixture.Bytes());
    Show(w);
    bool opened = false;
    OnChooser([&](TfmConversation* c) {
      opened = true;
      c->reject();
    });
    w.fmMasterPerson->ChooseSource(fixture.Path(name));
    test::CancelPendingModals();
    QVERIFY2(!opened, "a chooser opened");
    QVERIFY(!w.fmMasterPerson->Export().has_value());
    const QString line = w.fmMasterPerson->laSource->toolTip();
    QVERIFY2(line.contains(says), qPrintable(line));
    for (const char* english : {"cannot", "the file", "holds", "refused"})
      QVERIFY2(!line.contains(QLatin1String(english)), qPrintable(line));
    QVERIFY(!w.bnProcess->isEnabled());
  }

  // The chosen export vanishes or changes before Process reads it: the error box says so in
  // Russian, naming the file; the view keeps what it showed; the panel's line tells why and
  // Process stays disabled until the export is chosen again.
  void exportBreaksOffAtProcess_data() {
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("says");  // in the box and, without the file, on the line
    QTest::newRow("removed") << 0 << QStringLiteral("не читается: ");
    QTest::newRow("cut short") << 1 << QStringLiteral("файл обрывается");
    QTest::newRow("the conversation gone") << 2 << QStringLiteral("больше нет выбранного: +7 912");
  }
  void exportBreaksOffAtProcess() {
    QFETCH(int, change);
    QFETCH(QString, says);
    Fixture fixture;
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    const QString path = fixture.Path(QStringLiteral("phone.xml"));
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(path);
    QVERIFY(w.bnProcess->isEnabled());
    w.meResult->setPlainText(QStringLiteral("earlier text"));
    w.meResult->SetModified(false);
    QByteArray cut = TwoConversations();
    cut.chop(40);
    if (change == 0)
      QVERIFY(QFile::remove(path));
    else if (change == 1)
      test::WriteFile(path, cut);
    else
      test::WriteFile(path, QByteArray::fromStdString(
                                Backup(Sms("+79261234567", kT0, 1, "Boris alone", "Boris"))));
    w.bnProcess->click();
    QVERIFY(!w.Busy());
    QCOMPARE(errors.texts.size(), 1);
    const QString box = errors.texts.first();
    QVERIFY2(box.contains(path) && box.contains(says), qPrintable(box));
    QCOMPARE(w.meResult->TextUtf8(), std::string("earlier text"));
    const QString line = w.fmMasterPerson->laSource->toolTip();
    QVERIFY2(line.startsWith(QStringLiteral("Обработка не удалась: ")) && line.contains(says),
             qPrintable(line));
    QVERIFY(!w.bnProcess->isEnabled());
    // The follower's line still shows the other side; the cause is the lead's.
    QVERIFY2(w.fmSlavePerson->laSource->toolTip().startsWith(QStringLiteral("Другая сторона")),
             qPrintable(w.fmSlavePerson->laSource->toolTip()));

    // Chosen again once it is whole: usable again.
    test::WriteFile(path, TwoConversations());
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(path);
    QVERIFY2(w.fmMasterPerson->laSource->toolTip().startsWith(QStringLiteral("Переписка")),
             qPrintable(w.fmMasterPerson->laSource->toolTip()));
    QVERIFY(w.bnProcess->isEnabled());
  }

  // A folder the user can't read says why on the source line, as an export does, and Process
  // is disabled; once readable again the line goes. As an ordinary user in a child process, so
  // that root's reach does not hide it.
  void unreadableFolderSaysWhy() {
    const testing::TempDir root;
    test::WriteMessages(QFile::decodeName(QByteArray::fromStdString(root.Folder() + "Master")), 2);
    test::WriteMessages(QFile::decodeName(QByteArray::fromStdString(root.Folder() + "Slave")), 2);
    TfmMain w(root.Folder());
    Show(w);
    TfmPerson* panel = w.fmSlavePerson;
    const std::string folder = root.Folder() + "Slave";
    const auto outcome = testing::RunAsUnprivilegedUser(root, [&] {
      if (chmod(folder.c_str(), 0) != 0) return std::string("chmod failed");
      // The user picks the folder, as by "..." (the edit held it with a '/').
      panel->ChooseSource(QFile::decodeName(QByteArray::fromStdString(folder)));
      std::string seen = (panel->laSource->isVisible() ? panel->laSource->toolTip().toStdString()
                                                       : std::string("(no line)")) +
                         "\n";
      seen += w.bnProcess->isEnabled() ? "enabled\n" : "disabled\n";
      if (chmod(folder.c_str(), 0700) != 0) return std::string("chmod failed");
      panel->ChooseSource(QFile::decodeName(QByteArray::fromStdString(folder + "/")));
      seen += panel->laSource->isVisible() ? "line" : "no line";
      seen += w.bnProcess->isEnabled() ? " enabled" : " disabled";
      return seen;
    });
    QVERIFY2(outcome.has_value(), "the child did not end in time");
    QCOMPARE(outcome->kind, std::string("ok"));
    const QStringList seen = QString::fromStdString(outcome->text).split(QLatin1Char('\n'));
    QCOMPARE(seen.size(), 3);
    QCOMPARE(
        seen[0], QStringLiteral("Каталог не читается: ") + [] {
          QString words = QString::fromLocal8Bit(strerror(EACCES));
          words[0] = words[0].toLower();
          return words;
        }());
    QCOMPARE(seen[1], QStringLiteral("disabled"));
    QCOMPARE(seen[2], QStringLiteral("no line enabled"));
  }

  // A Russian phone's backup under an English desktop: the national and the international
  // spelling of one number are one conversation, read in the country of the backup's own
  // numbers as the console merger reads them, and Process merges both.
  void russianBackupUnderAnEnglishLocale() {
    const char* const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QList<std::optional<QByteArray>> saved;
    for (const char* variable : variables)
      saved << (qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable))
                                                    : std::nullopt);
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "en_US.UTF-8");
    const auto restore = qScopeGuard([&] {
      for (int i = 0; i < saved.size(); ++i) {
        if (saved[i])
          qputenv(variables[i], *saved[i]);
        else
          qunsetenv(variables[i]);
      }
    });
    Fixture fixture;
    test::WriteFile(fixture.Path(QStringLiteral("ru.xml")),
                    QByteArray::fromStdString(
                        Backup(Sms("89123456789", kT0, 2, "hello Anna", "Anna") +
                               Sms("+7 912 345-67-89", kT0 + kMinute, 1, "hi there", "Anna"))));
    test::ErrorRecorder errors;
    TfmMain w(fixture.Bytes());
    Show(w);
    QStringList rows;
    OnChooser([&](TfmConversation* c) {
      for (int i = 0; i < c->lvChoices->topLevelItemCount(); ++i)
        rows << c->lvChoices->topLevelItem(i)->text(1) + QLatin1Char(' ') +
                    c->lvChoices->topLevelItem(i)->text(2);
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    // As the user picks it: the real "..." dialog turned to an export file.
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      auto* exportFile = d->findChild<QPushButton*>(QStringLiteral("exportFileButton"));
      QVERIFY(exportFile != nullptr);
      exportFile->click();
      test::EnterName(d, fixture.Path(QStringLiteral("ru.xml")));
      test::PressAccept(d);
    });
    QTest::mouseClick(w.fmMasterPerson->sbDirectory, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.fmMasterPerson->Export().has_value(), 10000);
    QCOMPARE(rows, QStringList{QStringLiteral("+7 912 345-67-89 2")});
    // The user is told which country's numbers they were read as.
    QVERIFY2(w.fmMasterPerson->edDirectory->toolTip().contains(
                 QStringLiteral("прочитаны как номера RU")),
             qPrintable(w.fmMasterPerson->edDirectory->toolTip()));

    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(!w.Busy() && (w.meResult->LineCount() > 0 || !errors.texts.isEmpty()),
                              "the run's end", 10000);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join(QLatin1Char(10))));
    const QString text = ViewText(w);
    QCOMPARE(text.count(QStringLiteral(":\t")), 2);
  }

  // A dropped export does what choosing it does; a dropped folder is the folder; none is taken
  // while busy.
  void drop() {
    Fixture fixture;
    TfmMain w(fixture.Bytes());
    Show(w);
    const auto dropOn = [&](TfmPerson* panel, const QString& path) {
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(path)});
      const QPoint at = panel->rect().center();
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(panel, &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(panel, &drop);
      return drop.isAccepted();
    };
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    QVERIFY(dropOn(w.fmSlavePerson, fixture.Path(QStringLiteral("phone.xml"))));
    QTRY_VERIFY_WITH_TIMEOUT(w.fmSlavePerson->Export().has_value(), 10000);
    QVERIFY(!w.fmSlavePerson->Export()->otherSide);
    QVERIFY(w.fmMasterPerson->Export().has_value() && w.fmMasterPerson->Export()->otherSide);

    QVERIFY(dropOn(w.fmMasterPerson, fixture.Path(QStringLiteral("Master"))));
    QTRY_COMPARE_WITH_TIMEOUT(w.fmMasterPerson->edDirectory->text(),
                              fixture.Path(QStringLiteral("Master")), 10000);
    QVERIFY(!w.fmMasterPerson->Export().has_value());

    w.fmMasterPerson->setEnabled(false);  // as busy leaves it
    QVERIFY(!dropOn(w.fmMasterPerson, fixture.Path(QStringLiteral("phone.xml"))));
  }

  // Keyboard only: the arrows in the filter move through the rows and Enter takes the row they
  // reached.
  void filterArrowsMoveThroughTheRows() {
    Fixture fixture;
    TfmMain w(fixture.Bytes());
    Show(w);
    QStringList reached;
    OnChooser([&](TfmConversation* c) {
      QTRY_VERIFY_WITH_TIMEOUT(c->edFilter->hasFocus(), 5000);
      const auto current = [c] {
        return c->lvChoices->currentItem() ? c->lvChoices->currentItem()->text(0) : QString();
      };
      QTest::keyClick(c->edFilter, Qt::Key_Down);
      reached << current();
      QTest::keyClick(c->edFilter, Qt::Key_Up);
      reached << current();
      QTest::keyClick(c->edFilter, Qt::Key_PageDown);
      reached << current();
      QVERIFY(c->edFilter->hasFocus());
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("phone.xml")));
    QCOMPARE(reached, (QStringList{QStringLiteral("Boris"), QStringLiteral("Anna"),
                                   QStringLiteral("Boris")}));
    QVERIFY(w.fmMasterPerson->Export().has_value());
    const PanelExport& taken = *w.fmMasterPerson->Export();
    QCOMPARE(taken.contents.choices[taken.chosen].name, std::string("Boris"));
  }

  // A typed export that is gone, or no longer an export, by the time the user goes on: the line
  // stops asking for its conversation, and "..." opens the folder dialog instead of nothing.
  void typedExportChangesBeforeBrowse_data() {
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("says");
    QTest::newRow("removed") << true << QString();
    QTest::newRow("replaced by another kind") << false << QStringLiteral("не экспорт");
  }
  void typedExportChangesBeforeBrowse() {
    QFETCH(bool, removed);
    QFETCH(QString, says);
    Fixture fixture;
    TfmMain w(fixture.Bytes());
    Show(w);
    TfmPerson* panel = w.fmMasterPerson;
    const QString path = fixture.Path(QStringLiteral("phone.xml"));
    panel->edDirectory->setFocus();
    panel->edDirectory->selectAll();
    test::TypeText(panel->edDirectory, path);
    QVERIFY(panel->laSource->toolTip().contains(QStringLiteral("не выбрана")));
    if (removed)
      QVERIFY(QFile::remove(path));
    else
      test::WriteFile(path, "just some words\n");

    bool folderAsked = false;
    test::OnNextModal<QFileDialog>([&](QFileDialog* d) {
      folderAsked = d->fileMode() == QFileDialog::Directory;
      d->reject();
    });
    QTest::mouseClick(panel->sbDirectory, Qt::LeftButton);
    QVERIFY2(folderAsked, "\"...\" did not open the folder dialog");
    QCOMPARE(panel->edDirectory->text(), path);
    QVERIFY(!panel->Export().has_value());
    QVERIFY2(!panel->laSource->toolTip().contains(QStringLiteral("не выбрана")),
             qPrintable(panel->laSource->toolTip()));
    if (says.isEmpty())
      QVERIFY(!panel->laSource->isVisible());
    else
      QVERIFY2(panel->laSource->toolTip().contains(says), qPrintable(panel->laSource->toolTip()));
    QVERIFY(!w.bnProcess->isEnabled());

    // Leaving the edit looks again too: typed anew, gone, then the focus moves on.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    panel->edDirectory->setFocus();
    panel->edDirectory->selectAll();
    test::WriteFile(path, TwoConversations());
    test::TypeText(panel->edDirectory, path);
    QVERIFY(panel->laSource->toolTip().contains(QStringLiteral("не выбрана")));
    QVERIFY(QFile::remove(path));
    QVERIFY(panel->edDirectory->hasFocus());
    QTest::keyClick(panel->edDirectory, Qt::Key_Tab);
    QTRY_VERIFY2_WITH_TIMEOUT(!panel->laSource->isVisible(),
                              "the line to stop asking for a conversation", 5000);
  }

  // A typed export that becomes unreadable before the user goes on: the line says it can't be
  // read, no longer that a conversation is to be chosen, and Process stays disabled. As an
  // ordinary user in a child process, so that root's reach does not hide it.
  void typedExportBecomesUnreadable() {
    const testing::TempDir root;
    test::WriteMessages(QFile::decodeName(QByteArray::fromStdString(root.Folder() + "Master")), 2);
    test::WriteMessages(QFile::decodeName(QByteArray::fromStdString(root.Folder() + "Slave")), 2);
    const std::string path = root.Write("phone.xml", TwoConversations().toStdString());
    TfmMain w(root.Folder());
    Show(w);
    TfmPerson* panel = w.fmMasterPerson;
    const auto outcome = testing::RunAsUnprivilegedUser(root, [&] {
      panel->edDirectory->setFocus();
      panel->edDirectory->selectAll();
      test::TypeText(panel->edDirectory, QFile::decodeName(QByteArray::fromStdString(path)));
      std::string seen = panel->laSource->toolTip().toStdString() + "\n";
      if (chmod(path.c_str(), 0) != 0) return std::string("chmod failed");
      // What leaving the edit does.
      panel->ChooseSource(panel->edDirectory->text());
      seen += panel->laSource->toolTip().toStdString() + "\n";
      seen += w.bnProcess->isEnabled() ? "enabled" : "disabled";
      return seen;
    });
    QVERIFY2(outcome.has_value(), "the child did not end in time");
    QCOMPARE(outcome->kind, std::string("ok"));
    const QStringList seen = QString::fromStdString(outcome->text).split(QLatin1Char('\n'));
    QCOMPARE(seen.size(), 3);
    QVERIFY2(seen[0].contains(QStringLiteral("не выбрана")), qPrintable(seen[0]));
    QVERIFY2(seen[1].contains(QStringLiteral("не читается")), qPrintable(seen[1]));
    QCOMPARE(seen[2], QStringLiteral("disabled"));
  }

  // A long contact name: the source line ends in an ellipsis within its width, never half a
  // character; the tooltip holds it whole; a wider window shows more of it.
  void longNameElides() {
    Fixture fixture;
    const QString name =
        QStringLiteral("Александра Константиновна Преображенская-Рождественская ") +
        QString::fromUcs4(U"\U0001F338\U0001F338\U0001F338\U0001F338\U0001F338");
    const std::string contact = name.toStdString();
    test::WriteFile(fixture.Path(QStringLiteral("long.xml")),
                    QByteArray::fromStdString(Backup(Sms("+79123456789", kT0, 1, "hi", contact) +
                                                     Sms("+79123456789", kT0, 2, "yo", contact))));
    TfmMain w(fixture.Bytes());
    Show(w);
    OnChooser([](TfmConversation* c) { QTest::keyClick(c->edFilter, Qt::Key_Return); });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("long.xml")));
    QVERIFY(w.fmMasterPerson->Export().has_value());
    const QLabel* line = w.fmMasterPerson->laSource;
    const auto checkElided = [line, &name] {
      const QString shown = line->text();
      QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
      QVERIFY2(line->fontMetrics().horizontalAdvance(shown) <= line->width(), qPrintable(shown));
      // No half of a surrogate pair left at the cut.
      for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].isHighSurrogate()) {
          QVERIFY2(i + 1 < shown.size() && shown[i + 1].isLowSurrogate(), qPrintable(shown));
          ++i;
        } else {
          QVERIFY2(!shown[i].isLowSurrogate(), qPrintable(shown));
        }
      }
      QVERIFY(line->toolTip().contains(name));
    };
    checkElided();
    const QString narrow = line->text();
    w.resize(w.width() + 200, w.height());
    QTRY_VERIFY_WITH_TIMEOUT(line->text().size() > narrow.size(), 5000);
    checkElided();
    QVERIFY(line->toolTip().contains(name));
  }

  // A 600,000-message backup: the listing and Process run under busy, input made meanwhile is
  // dropped and nothing starts inside them.
  void bigBackupKeepsTheBusyRules() {
    Fixture fixture;
    {
      QFile file(fixture.Path(QStringLiteral("big.xml")));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n");
      std::string chunk;
      for (int i = 0; i < 600000; ++i) {
        chunk += Sms(i % 3 == 0 ? "+79261234567" : "+79123456789", kT0 + i * 1000LL, 1 + i % 2,
                     "message " + std::to_string(i), i % 3 == 0 ? "Boris" : "Anna");
        if (chunk.size() > (1 << 20)) {
          file.write(chunk.data(), static_cast<qint64>(chunk.size()));
          chunk.clear();
        }
      }
      chunk += "</smses>\n";
      file.write(chunk.data(), static_cast<qint64>(chunk.size()));
    }
    TfmMain w(fixture.Bytes());
    Show(w);
    int busySeen = 0, gaugeSeen = 0, processRuns = 0;
    QSet<QString> linesSeen;  // the lead's source line while busy
    // Counts the Process runs that start: a click let through would start a second one.
    connect(w.bnProcess, &QPushButton::clicked, &w, [&] { ++processRuns; });
    // Input queued on the window as the window system hands it over, whenever the run lets
    // events through: a Process click and typing into the lead's name.
    QTimer poster;
    connect(&poster, &QTimer::timeout, &w, [&] {
      if (!w.Busy()) return;
      ++busySeen;
      if (w.fmMasterPerson->laSource->isVisible())
        linesSeen.insert(w.fmMasterPerson->laSource->toolTip());
      if (w.gaProgress->isVisible()) ++gaugeSeen;
      const QPointF at = w.bnProcess->mapTo(&w, QPointF(w.bnProcess->rect().center()));
      for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            w.windowHandle(),
            new QMouseEvent(type, at, at, w.mapToGlobal(at), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(
            w.windowHandle(), new QKeyEvent(type, Qt::Key_X, Qt::NoModifier, QStringLiteral("X")));
    });
    poster.start(10);
    w.fmMasterPerson->edName->setFocus();
    OnChooser([&](TfmConversation* c) {
      QVERIFY(!w.Busy());  // the listing is over before the question
      QTest::keyClick(c->edFilter, Qt::Key_Return);
    });
    w.fmMasterPerson->ChooseSource(fixture.Path(QStringLiteral("big.xml")));
    const int busyInListing = busySeen;
    QVERIFY2(busyInListing > 0, "the listing never let events through while busy");
    QVERIFY2(gaugeSeen > 0, "the gauge did not show during the listing");
    // While it is read, the line says so, and nothing else.
    QCOMPARE(linesSeen, QSet<QString>{QStringLiteral("Читается экспорт big.xml…")});
    QVERIFY(w.fmMasterPerson->Export().has_value());
    QCOMPARE(w.fmMasterPerson->Export()->contents.choices[0].messages, std::size_t{400000});
    QVERIFY(w.bnProcess->isEnabled());
    w.bnProcess->click();
    poster.stop();
    QVERIFY(!w.Busy());
    QVERIFY2(busySeen > busyInListing, "Process never let events through while busy");
    QCOMPARE(processRuns, 1);
    QCOMPARE(w.fmMasterPerson->edName->text(), QStringLiteral("Ведущий"));
    QVERIFY(w.meResult->LineCount() > 400000);
  }
};

QTEST_MAIN(ExportSourceTest)
#include "ExportSourceTest.moc"
