// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Russian words for the core's failures: every kind of export failure worded in
// Russian with its parts (file, place, the parser's or system's words), never the console's
// English; real failures of the readers through the error box, as the window's wrapper hands
// them on; and the console's English left as it was.
#include <sys/resource.h>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "exports/ZipArchive.h"
#include "exports/chatjson/ChatJson.h"
#include "exports/smsbackup/SmsBackup.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MessagesDatabaseFixture.h"
#include "tests/support/QtSupport.h"
#include "tests/support/RecordingSinks.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipFixture.h"
#include "transcript/ExportOpening.h"
#include "transcript/RunMessages.h"
#include "ui/controls/ErrorBox.h"
#include "ui/controls/FailureWords.h"
#include "ui/controls/Memo.h"
#include "ui/fConversation.h"
#include "ui/fMain.h"
#include "ui/fPerson.h"

using namespace pairloom;
using Kind = ExportFailure::Kind;

namespace {

// Latin letters in a row, as English words have them: what is left once the parts the failure
// carries (file, subject, the library's words) are taken out must hold none.
bool HoldsEnglish(QString text, const ExportFailure& f) {
  for (const std::string& part : {f.file, f.subject, f.words})
    if (!part.empty()) text.remove(QString::fromStdString(part));
  // The names of programs, formats and files, and the console's option, as they are written.
  for (const char* name :
       {"pairloom-merge --max-size", "pairloom-merge --password-file", "Pairloom", "SMS", "ZIP",
        "<smses>", "iPhone", "iMessage", "iOS", "Manifest.mbdb", "sms.db"})
    text.remove(QString::fromLatin1(name));
  return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")));
}

// Anna's phone: one conversation, a message of which is `broken` as asked.
testing::MessagesFixture Phone(const testing::FixtureMessage& broken = {.id = 0}) {
  testing::MessagesFixture phone;
  phone.handles = {{1, "+79123456789", "SMS"}};
  phone.chats = {{10, {1}, 45}};
  phone.messages = {{.id = 1, .chat = 10, .fromMe = true, .unixSeconds = 1204700400, .text = "hi"}};
  if (broken.id != 0) phone.messages.push_back(broken);
  return phone;
}

const std::string kChat = "[05.03.08, 00:00:00] Anna: hi\n[05.03.08, 00:01:00] Boris: two\n";

// A phone's export that fails as the window meets it: written into `dir`, returning the path
// and its kind.
struct PhoneFailure {
  const char* name;
  std::function<std::pair<std::string, SourceKind>(const testing::TempDir& dir)> make;
  std::vector<const char*> says;  // each in the error box's words
  // Met only once the conversation is read, as a Process reads it; else in the listing.
  bool whenRead = false;
};

const std::vector<PhoneFailure>& PhoneFailures() {
  static const std::vector<PhoneFailure> cases = {
      {"encrypted backup",
       [](const testing::TempDir& dir) {
         return std::pair{
             testing::WriteIphoneBackup(dir.Folder() + "b", Phone(), {.encrypted = true}),
             SourceKind::kIphoneBackup};
       },
       {"зашифрованная резервная копия iPhone («Anna's iPhone»)"}},
      {"several backups",
       [](const testing::TempDir& dir) {
         testing::WriteIphoneBackup(dir.Folder() + "all/0001", Phone());
         testing::WriteIphoneBackup(dir.Folder() + "all/0002", Phone());
         return std::pair{dir.Folder() + "all", SourceKind::kIphoneBackup};
       },
       {"несколько резервных копий iPhone: «", "«0001»", "«0002»", "; выберите папку одной"}},
      {"old backup",
       [](const testing::TempDir& dir) {
         return std::pair{
             testing::WriteIphoneBackup(dir.Folder() + "b", Phone(), {.oldManifest = true}),
             SourceKind::kIphoneBackup};
       },
       {"резервная копия iPhone с iOS 9"}},
      {"backup without messages",
       [](const testing::TempDir& dir) {
         return std::pair{
             testing::WriteIphoneBackup(dir.Folder() + "b", Phone(), {.withMessages = false}),
             SourceKind::kIphoneBackup};
       },
       {"(«Anna's iPhone») нет базы сообщений"}},
      {"no database",
       [](const testing::TempDir& dir) {
         return std::pair{dir.Write("sms.db", std::string(4096, 'x')),
                          SourceKind::kMessagesDatabase};
       },
       {"не читается как база данных (", "sms.db"}},
      {"a database of no Messages",
       [](const testing::TempDir& dir) {
         return std::pair{dir.Write("sms.db", ""), SourceKind::kMessagesDatabase};
       },
       {"база данных, но не база сообщений iPhone"}},
      {"a message's body unreadable",
       [](const testing::TempDir& dir) {
         const std::string path = dir.File("sms.db");
         testing::WriteMessagesDatabase(path, Phone({.id = 7,
                                                     .chat = 10,
                                                     .handle = 1,
                                                     .unixSeconds = 1204700460,
                                                     .attributedBody = "not a typedstream"}));
         return std::pair{path, SourceKind::kMessagesDatabase};
       },
       {"не читается сообщение 7 (attributedBody"},
       true},
      {"a message's date out of range",
       [](const testing::TempDir& dir) {
         const std::string path = dir.File("sms.db");
         testing::WriteMessagesDatabase(path, Phone({.id = 8,
                                                     .chat = 10,
                                                     .handle = 1,
                                                     .text = "late",
                                                     .useRawDate = true,
                                                     .rawDate = -9'000'000'000'000'000'000}));
         return std::pair{path, SourceKind::kMessagesDatabase};
       },
       {"Время сообщения 8 в «", "нельзя использовать"}},
      {"a ZIP of two chats",
       [](const testing::TempDir& dir) {
         return std::pair{
             testing::WriteZip(dir.File("chat.zip"), {{"a.txt", kChat}, {"b.txt", kChat}}),
             SourceKind::kChatTextZip};
       },
       {"два чата, выгруженных текстом: «a.txt», «b.txt»; какой"}},
      {"a ZIP's likely bomb",
       [](const testing::TempDir& dir) {
         const std::string path = testing::WriteZip(dir.File("chat.zip"), {{"chat.txt", kChat}});
         testing::StateEntrySize(path, "chat.txt", 0xFFFFFFF0u);
         return std::pair{path, SourceKind::kChatTextZip};
       },
       {"Файл chat.txt из архива «", "за предел 1 ГиБ: это похоже на ZIP-бомбу",
        "pairloom-merge --max-size="}},
      {"a ZIP's entry longer than it states",
       [](const testing::TempDir& dir) {
         const std::string path = testing::WriteZip(dir.File("chat.zip"), {{"chat.txt", kChat}});
         testing::StateEntrySize(path, "chat.txt", 10);
         return std::pair{path, SourceKind::kChatTextZip};
       },
       {"повреждён: в нём больше, чем указанные в архиве 10 байт"}},
  };
  return cases;
}

}  // namespace

class FailureWordsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { test::CancelPendingModals(); }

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
        {"likely ZIP bomb", Kind::kZipLikelyBomb,
         "Файл calls из архива «/d/e.xml» распаковывается больше чем в 1000 раз и за предел 4 "
         "ГиБ: это похоже на ZIP-бомбу"},
        {"ZIP entry too large", Kind::kZipEntryTooLarge,
         "не помещается в памяти: в нём 4 ГиБ (Permission denied)"},
        {"ZIP entry longer than stated", Kind::kZipEntryLongerThanStated,
         "Файл calls из архива «/d/e.xml» повреждён: в нём больше, чем указанные в архиве 4 ГиБ"},
        {"two chats", Kind::kTwoChats,
         "В «/d/e.xml» два чата, выгруженных текстом: «0001», «0002»"},
        {"not a database", Kind::kNotADatabase,
         "«/d/e.xml» не читается как база данных (Permission denied)"},
        {"no Messages tables", Kind::kNoMessagesTables, "нет таблиц сообщений"},
        {"message unreadable", Kind::kMessageUnreadable,
         "В «/d/e.xml» не читается сообщение calls (Permission denied)"},
        {"no private copy", Kind::kNoPrivateCopy,
         "скопировать их для чтения не удалось: Permission denied"},
        {"several backups", Kind::kSeveralBackups,
         "В «/d/e.xml» несколько резервных копий iPhone: «0001», «0002»; выберите"},
        {"no backup", Kind::kHoldsNoBackup, "В «/d/e.xml» нет резервной копии iPhone"},
        {"old backup", Kind::kOldBackup, "с iOS 9 или более ранней"},
        {"encrypted backup", Kind::kEncryptedBackup,
         "«/d/e.xml» — зашифрованная резервная копия iPhone («calls»), а пароль к ней не введён"},
        {"wrong password", Kind::kWrongBackupPassword,
         "Пароль не открывает резервную копию «/d/e.xml»"},
        {"no Messages database", Kind::kNoMessagesDatabase,
         "В «/d/e.xml» («calls») нет базы сообщений"},
        {"time out of range", Kind::kTimeOutOfRange,
         "Время сообщения calls в «/d/e.xml» нельзя использовать"},
    };
    for (const auto& row : rows)
      QTest::newRow(row.name) << static_cast<int>(row.kind) << QString::fromUtf8(row.says);
  }
  void everyKindInRussian() {
    QFETCH(int, kind);
    QFETCH(QString, says);
    ExportFailure parts(static_cast<Kind>(kind), "/d/e.xml", 24, 70, "calls", "Permission denied");
    parts.bytes = std::uint64_t{4} << 30;
    parts.listed = {"/d/e.xml/0001", "/d/e.xml/0002"};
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

  // A phone's export that fails its listing, as the window lists it, or its reading: the error
  // box in Russian, naming the file, never the console's English.
  void phoneExportsFailInRussian_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < PhoneFailures().size(); ++i)
      QTest::newRow(PhoneFailures()[i].name) << static_cast<int>(i);
  }
  void phoneExportsFailInRussian() {
    QFETCH(int, index);
    const PhoneFailure& c = PhoneFailures()[static_cast<std::size_t>(index)];
    testing::TempDir dir;
    const auto [path, kind] = c.make(dir);
    test::ErrorRecorder errors;
    testing::CallLog log;
    testing::RecordingProgress progress(log);
    RunHandler([&, path = path, kind = kind] {
      if (c.whenRead)
        ReadBackupChoosing(path, kind, "+79123456789", "RU", progress, OnFault::kFail);
      else
        ListExportContents(path, kind, "RU", progress);
    });
    QCOMPARE(errors.texts.size(), 1);
    const QString& box = errors.texts.first();
    for (const char* words : c.says)
      QVERIFY2(box.contains(QString::fromUtf8(words)), qPrintable(box));
    QVERIFY2(!box.startsWith(QStringLiteral("Экспорт не читается: ")), qPrintable(box));
  }

  // A chat's entry stated larger than the memory the process may map, under a bound raised as
  // the console's --max-size raises it: refused before any of it is read, in Russian with its
  // size (and the system's words where the mapping failed). In a child whose address space is
  // limited, so that the refusal does not depend on the machine's memory.
  void entryLargerThanMemoryInRussian() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's shadow memory takes far more than the limit");
#endif
    testing::TempDir dir;
    const std::string path = testing::WriteZip(dir.File("chat.zip"), {{"chat.txt", kChat}});
    testing::StateEntrySize(path, "chat.txt", 0xFFFFFFF0u);
    const auto outcome = testing::RunWithWatchdog(
        [&] {
          try {
            testing::CallLog log;
            testing::RecordingProgress progress(log);
            ListExportContents(path, SourceKind::kChatTextZip, "RU", progress);
          } catch (const EExportError& e) {
            return ExportFailureWords(e).toStdString();
          }
          return std::string("listed");
        },
        [] {
          SetLargestZipExpansion(std::uint64_t{8} << 30);
          constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
          const rlimit limit{kAddressSpace, kAddressSpace};
          setrlimit(RLIMIT_AS, &limit);
        });
    QVERIFY2(outcome.has_value(), "the child did not end in time");
    QCOMPARE(outcome->kind, std::string("ok"));
    const QString said = QString::fromStdString(outcome->text);
    QVERIFY2(said.startsWith(QStringLiteral("Файл chat.txt из архива «")) &&
                 said.contains(QStringLiteral("не помещается в памяти: в нём 4294967280 байт")),
             qPrintable(said));
  }

  // A message whose time can't be used is met where it stands once Process merges: the error
  // box says so in Russian, the view showing what came before it.
  void unusableTimeAtProcess_data() {
    QTest::addColumn<QString>("time");  // the third message's fields
    QTest::addColumn<QString>("says");
    QTest::newRow("unix time of 10000")
        << QStringLiteral(R"("date_unixtime": "253402300800")")
        << QStringLiteral("Время сообщения экспорта нельзя использовать: его нет или оно вне");
    QTest::newRow("no date") << QStringLiteral(R"("edited": "2019-01-01T11:25:00")")
                             << QStringLiteral("Время сообщения экспорта нельзя использовать");
  }
  void unusableTimeAtProcess() {
    QFETCH(QString, time);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/chat.json");
    test::WriteFile(path, (QStringLiteral(R"({"name": "Boris", "id": 2, "messages": [
        {"id": 1, "type": "message", "from": "Anna", "date_unixtime": "1546341900", "text": "a"},
        {"id": 2, "type": "message", "from": "Boris", "date_unixtime": "1546341960", "text": "b"},
        {"id": 3, "type": "message", "from": "Anna", )") +
                           time + QStringLiteral(R"(, "text": "c"}]})"))
                              .toUtf8());
    test::ErrorRecorder errors;
    TfmMain w(QFile::encodeName(dir.path()).toStdString());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    test::OnNextModal(
        QStringLiteral("the author dialog"),
        [](QWidget* widget) { return qobject_cast<TfmConversation*>(widget) != nullptr; },
        [](QWidget* widget) {
          auto* chooser = qobject_cast<TfmConversation*>(widget);
          test::TypeText(chooser->edFilter, QStringLiteral("Anna"));
          QTest::keyClick(chooser->edFilter, Qt::Key_Return);
        });
    w.fmMasterPerson->ChooseSource(path);
    QVERIFY(w.fmMasterPerson->Export().has_value());
    QVERIFY(w.bnProcess->isEnabled());
    QTest::mouseClick(w.bnProcess, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Busy() && !errors.texts.isEmpty(), 10000);
    QCOMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.texts.first().startsWith(says), qPrintable(errors.texts.first()));
    const QString view = QString::fromStdString(w.meResult->TextUtf8());
    QVERIFY2(view.contains(QStringLiteral(", Anna:\ta")), qPrintable(view));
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
