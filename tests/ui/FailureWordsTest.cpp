// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Russian words for the core's failures: every kind of export failure worded in
// Russian with its parts (file, place, the parser's or system's words), never the console's
// English; real failures of the readers through the error box, as the window's wrapper hands
// them on; and the console's English left as it was.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <string>

#include "exports/chatjson/ChatJson.h"
#include "exports/smsbackup/SmsBackup.h"
#include "tests/support/QtSupport.h"
#include "tests/support/TempDir.h"
#include "transcript/RunMessages.h"
#include "ui/controls/ErrorBox.h"
#include "ui/controls/FailureWords.h"

using namespace pairloom;
using Kind = ExportFailure::Kind;

namespace {

// Latin letters in a row, as English words have them: what is left once the parts the failure
// carries (file, subject, the library's words) are taken out must hold none.
bool HoldsEnglish(QString text, const ExportFailure& f) {
  for (const std::string& part : {f.file, f.subject, f.words})
    if (!part.empty()) text.remove(QString::fromStdString(part));
  text.remove(QStringLiteral("Pairloom"))
      .remove(QStringLiteral("SMS"))
      .remove(QStringLiteral("ZIP"));
  text.remove(QStringLiteral("<smses>"));
  // The console merger and its option, named where the window sends the user to it.
  text.remove(QStringLiteral("pairloom-merge")).remove(QStringLiteral("--max-size"));
  return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")));
}

}  // namespace

class FailureWordsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each kind, in both forms: in Russian, the parts it carries kept, the file named only where
  // asked for.
  void everyKindInRussian_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("says");  // in the form that names the file
    const struct {
      const char* name;
      Kind kind;
      const char* says;
    } rows[] = {
        {"cannot read", Kind::kCannotRead, "«/d/e.xml» не читается: Permission denied"},
        {"not a regular file", Kind::kNotRegularFile, "не обычный файл"},
        {"empty", Kind::kEmpty, "«/d/e.xml» пуст"},
        {"another root", Kind::kNotThisKind, "её корневой элемент <calls>"},
        {"not a ZIP", Kind::kNotZip, "не ZIP-архив, который можно прочесть (Permission denied)"},
        {"ZIP without its entry", Kind::kZipWithoutEntry, "нет calls"},
        {"ZIP entry unreadable", Kind::kZipEntryUnreadable,
         "Файл calls из архива «/d/e.xml» не читается (Permission denied)"},
        {"malformed", Kind::kMalformed, "/d/e.xml:24:70: файл повреждён"},
        {"ends inside a record", Kind::kEndsInsideRecord,
         "/d/e.xml:24:70: файл обрывается внутри записи (Permission denied)"},
        {"ends after a record", Kind::kEndsAfterRecord, "/d/e.xml:24:70: файл обрывается после"},
        {"changed while read", Kind::kChangedWhileRead, "укоротила другая программа"},
        {"no messages", Kind::kHoldsNoMessages, "В «/d/e.xml» нет ни одного сообщения"},
        {"no chat", Kind::kHoldsNoChat, "нет ни одного чата"},
        {"not an export", Kind::kNotAnExport, "не экспорт переписки"},
        {"group", Kind::kGroup, "«calls» в «/d/e.xml» — групповая переписка"},
        {"not two authors", Kind::kNotTwoAuthors, "авторов calls, а не два"},
        {"choice gone", Kind::kChoiceGone, "больше нет выбранного: calls"},
        {"likely bomb", Kind::kLikelyBomb,
         "Файл calls из архива «/d/e.xml» разворачивается больше чем в 1000 раз и дальше "
         "Permission denied: похоже на ZIP-бомбу, он не читается. Если архиву можно доверять, "
         "объедините его консольной программой pairloom-merge с --max-size=РАЗМЕР (K, M, G)"},
        {"entry too large", Kind::kEntryTooLarge, "Файл calls из архива «/d/e.xml» больше памяти"},
        {"no chat entry", Kind::kNoChatEntry, "В «/d/e.xml» нет чата, выгруженного текстом"},
        {"two chats", Kind::kTwoChats,
         "В «/d/e.xml» два чата, выгруженных текстом, «calls» и «Permission denied»"},
    };
    for (const auto& row : rows)
      QTest::newRow(row.name) << static_cast<int>(row.kind) << QString::fromUtf8(row.says);
  }
  void everyKindInRussian() {
    QFETCH(int, kind);
    QFETCH(QString, says);
    const ExportFailure parts(static_cast<Kind>(kind), "/d/e.xml", 24, 70, "calls",
                              "Permission denied");
    const EExportError failure("/d/e.xml: the console's English words", parts);
    const QString named = ExportFailureWords(failure, FileNamed::kYes);
    const QString unnamed = ExportFailureWords(failure, FileNamed::kNo);
    QVERIFY2(named.contains(says), qPrintable(named));
    for (const QString& text : {named, unnamed}) {
      QVERIFY2(!text.contains(QStringLiteral("console")), qPrintable(text));
      QVERIFY2(!HoldsEnglish(text, parts), qPrintable(text));
      QVERIFY2(text.at(0).isUpper() || !text.at(0).isLetter(), qPrintable(text));
    }
    QVERIFY2(named.contains(QStringLiteral("/d/e.xml")), qPrintable(named));
    QVERIFY2(!unnamed.contains(QStringLiteral("/d/e.xml")), qPrintable(unnamed));
    // The same through the one wrapper every handler runs in.
    test::ErrorRecorder errors;
    RunHandler([&] { throw failure; });
    QCOMPARE(errors.texts,
             QStringList{named.endsWith(QLatin1Char(')')) ? named : named + QLatin1Char('.')});
  }

  // A failure that carries no kind keeps its message, said to be an export's.
  void failureWithoutAKindKeepsItsMessage() {
    const EExportError failure("e.xml: something new");
    QCOMPARE(ExportFailureWords(failure),
             QStringLiteral("Экспорт не читается: e.xml: something new"));
  }

  // Real failures of the readers, as the window meets them: the Russian words with the file,
  // line and column, and the parser's own words after ours; the console's English unchanged.
  void realFailuresOfTheReaders_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("window");   // after the file's path
    QTest::addColumn<QString>("console");  // after the file's path
    const QByteArray head = "<?xml version='1.0'?>\n<smses count=\"1\">\n";
    const QByteArray record =
        "  <sms address=\"+79123456789\" date=\"1000\" type=\"1\" body=\"a\" />\n";
    QTest::newRow("cut inside a record")
        << head + record + "  <sms address=\"+79123456789\" date=\"30"
        << QStringLiteral(":4:39: файл обрывается внутри записи (AttValue: ' expected)")
        << QStringLiteral(":4:39: the file ends inside a record (AttValue: ' expected)");
    QTest::newRow("a stray end tag")
        << head + record + "</sms>\n</smses>\n"
        << QStringLiteral(
               ":4:7: файл повреждён, его разметка нарушена (Opening and ending tag "
               "mismatch: smses line 2 and sms)")
        << QStringLiteral(
               ":4:7: malformed XML (Opening and ending tag mismatch: smses line 2 "
               "and sms)");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("» пуст.")
                           << QStringLiteral(": empty");
  }
  void realFailuresOfTheReaders() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, window);
    QFETCH(QString, console);
    testing::TempDir dir;
    const std::string path = dir.Write("sms.xml", bytes.toStdString());
    const QString shown = QFile::decodeName(QByteArray::fromStdString(path));
    test::ErrorRecorder errors;
    std::string english;
    RunHandler([&] {
      try {
        ListSmsBackup(path, "RU");
      } catch (const EExportError& e) {
        english = e.Message();
        throw;
      }
    });
    QCOMPARE(QString::fromStdString(english), shown + console);
    QCOMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.texts.first().endsWith(window), qPrintable(errors.texts.first()));
    QVERIFY2(errors.texts.first().contains(shown), qPrintable(errors.texts.first()));
  }

  // A JSON export's fault is placed by its byte.
  void jsonFaultByItsByte() {
    testing::TempDir dir;
    const std::string path = dir.Write("result.json", "{\"chats\": [1, ");
    test::ErrorRecorder errors;
    RunHandler([&] { ReadJsonExport(path, "", true, {}); });
    QCOMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.texts.first().contains(QStringLiteral(": байт 15: ")) &&
                 errors.texts.first().contains(QStringLiteral("файл повреждён")),
             qPrintable(errors.texts.first()));
  }

  // A folder that can't be listed, in Russian with the system's description; the design's own
  // failures keep their message.
  void folderAndTheDesignsOwnFailures() {
    test::ErrorRecorder errors;
    RunHandler([] { throw EFolderReadError("/a/b/", "No such file or directory"); });
    RunHandler([] { throw EReadError(); });
    QCOMPARE(errors.texts, (QStringList{QStringLiteral("Каталог «/a/b/» не читается: No such file "
                                                       "or directory."),
                                        QStringLiteral("Stream read error.")}));
  }
};

QTEST_MAIN(FailureWordsTest)
#include "FailureWordsTest.moc"
