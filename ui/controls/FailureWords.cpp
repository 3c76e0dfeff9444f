// SPDX-License-Identifier: GPL-3.0-or-later
// The Russian words for the core's failures, one sentence per kind of failure.
#include "ui/controls/FailureWords.h"

#include <QFile>
#include <QStringList>

#include "base/Errors.h"
#include "exports/ZipArchive.h"
#include "transcript/RunMessages.h"

namespace pairloom {
namespace {

using Kind = ExportFailure::Kind;

QString Quoted(const QString& text) { return QStringLiteral("«") + text + QStringLiteral("»"); }

QString FileShown(const std::string& path) {
  return Quoted(QFile::decodeName(QByteArray::fromStdString(path)));
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

// The system's descriptions are in the locale's encoding; the libraries' words are ASCII.
QString SystemWords(const std::string& words) { return QString::fromLocal8Bit(words); }

// " (words)" where there are any: the parser's or library's own, after ours.
QString TheirWords(const ExportFailure& f) {
  if (f.words.empty()) return QString();
  return QStringLiteral(" (") + SystemWords(f.words) + QStringLiteral(")");
}

// Where in the file: "F:24:70: ", or without the file "экспорт, строка 24, столбец 70: "; a
// JSON fault's place is a byte.
QString Place(const ExportFailure& f, FileNamed named) {
  const bool withFile = named == FileNamed::kYes;
  QString place = withFile ? QFile::decodeName(QByteArray::fromStdString(f.file)) : QString();
  if (f.line > 0) {
    if (withFile)
      return place + QLatin1Char(':') + QString::number(f.line) + QLatin1Char(':') +
             QString::number(f.column) + QStringLiteral(": ");
    return QStringLiteral("экспорт, строка ") + QString::number(f.line) +
           QStringLiteral(", столбец ") + QString::number(f.column) + QStringLiteral(": ");
  }
  if (withFile) place += QStringLiteral(": ");
  if (f.column > 0)
    return (withFile ? place + QStringLiteral("байт ") : QStringLiteral("экспорт, байт ")) +
           QString::number(f.column) + QStringLiteral(": ");
  return withFile ? place : QStringLiteral("экспорт: ");
}

// The export as a sentence's subject: "«F»" or, without the file, "экспорт".
QString TheFile(const ExportFailure& f, FileNamed named) {
  return named == FileNamed::kYes ? FileShown(f.file) : QStringLiteral("экспорт");
}

// A size as the window shows it: in whole units where it is one, else in bytes.
QString SizeShown(std::uint64_t bytes) {
  const struct {
    int shift;
    const char* unit;
  } units[] = {{30, "ГиБ"}, {20, "МиБ"}, {10, "КиБ"}};
  for (const auto& u : units)
    if (bytes >= (std::uint64_t{1} << u.shift) && bytes % (std::uint64_t{1} << u.shift) == 0)
      return QString::number(bytes >> u.shift) + QLatin1Char(' ') + QString::fromUtf8(u.unit);
  return QString::number(bytes) + QStringLiteral(" байт");
}

// "«a», «b»": what a failure lists, each by its last part when they are paths in `file`.
QString Listed(const ExportFailure& f) {
  QStringList names;
  for (const std::string& item : f.listed) {
    const QString shown = QFile::decodeName(QByteArray::fromStdString(item));
    const QString prefix = QFile::decodeName(QByteArray::fromStdString(f.file));
    names << Quoted(!prefix.isEmpty() && shown.startsWith(prefix + QLatin1Char('/'))
                        ? shown.mid(prefix.size() + 1)
                        : shown);
  }
  return names.join(QStringLiteral(", "));
}

// " («Anna's iPhone»)" where the backup names its device.
QString DeviceShown(const ExportFailure& f) {
  if (f.subject.empty()) return QString();
  return QStringLiteral(" (") + Quoted(Utf8(f.subject)) + QLatin1Char(')');
}

// A capital first letter, as a sentence begins.
QString Sentence(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

QString ExportFailureWords(const EExportError& failure, FileNamed named) {
  const ExportFailure& f = failure.Failure();
  const QString file = TheFile(f, named);
  // "в «F»" or, without the file, "в экспорте".
  const QString inFile =
      named == FileNamed::kYes ? QStringLiteral("в ") + file : QStringLiteral("в экспорте");
  // A phone's backup is a folder: without its name, "папка" and "в папке".
  const QString folder = named == FileNamed::kYes ? file : QStringLiteral("папка");
  const QString inFolder =
      named == FileNamed::kYes ? QStringLiteral("в ") + file : QStringLiteral("в папке");
  switch (f.kind) {
    case Kind::kCannotRead:
      return Sentence(file + QStringLiteral(" не читается: ") + SystemWords(f.words));
    case Kind::kNotRegularFile:
      return Sentence(file + QStringLiteral(" — не обычный файл, а экспорт бывает только файлом"));
    case Kind::kEmpty:
      return Sentence(file + QStringLiteral(" пуст"));
    case Kind::kNotThisKind:
      if (!f.subject.empty())
        return Sentence(file + QStringLiteral(" — не резервная копия SMS: её корневой элемент <") +
                        Utf8(f.subject) + QStringLiteral(">, а не <smses>"));
      return Sentence(file + QStringLiteral(" — не резервная копия SMS") + TheirWords(f));
    case Kind::kNotZip:
      return Sentence(file + QStringLiteral(" — не ZIP-архив, который можно прочесть") +
                      TheirWords(f));
    case Kind::kZipWithoutEntry:
      return Sentence(file + QStringLiteral(" — не экспорт SMS: в этом ZIP-архиве нет ") +
                      Utf8(f.subject));
    case Kind::kZipEntryUnreadable:
      return Sentence(QStringLiteral("файл ") + Utf8(f.subject) + QStringLiteral(" из архива ") +
                      (named == FileNamed::kYes ? file + QLatin1Char(' ') : QString()) +
                      QStringLiteral("не читается") + TheirWords(f));
    case Kind::kMalformed:
      return Sentence(Place(f, named) + QStringLiteral("файл повреждён, его разметка нарушена") +
                      TheirWords(f));
    case Kind::kEndsInsideRecord:
      return Sentence(Place(f, named) + QStringLiteral("файл обрывается внутри записи") +
                      TheirWords(f));
    case Kind::kEndsAfterRecord:
      return Sentence(
          Place(f, named) +
          QStringLiteral("файл обрывается после целой записи, без конца резервной копии") +
          TheirWords(f));
    case Kind::kChangedWhileRead:
      return Sentence(file + QStringLiteral(" укоротила другая программа, пока он читался"));
    case Kind::kHoldsNoMessages:
      return Sentence(inFile + QStringLiteral(" нет ни одного сообщения"));
    case Kind::kHoldsNoChat:
      return Sentence(inFile + QStringLiteral(" нет ни одного чата"));
    case Kind::kNotAnExport:
      return Sentence(file + QStringLiteral(" — не экспорт переписки, который читает Pairloom"));
    case Kind::kGroup:
      return Sentence(Quoted(Utf8(f.subject)) + QStringLiteral(" ") + inFile +
                      QStringLiteral(" — групповая переписка: она видна в списке, но не "
                                     "объединяется"));
    case Kind::kNotTwoAuthors:
      return Sentence(inFile + QStringLiteral(" чат, в котором авторов ") + Utf8(f.subject) +
                      QStringLiteral(", а не два: он виден в списке, но не объединяется"));
    case Kind::kChoiceGone:
      return Sentence(inFile + QStringLiteral(" больше нет выбранного: ") + Utf8(f.subject));
    case Kind::kZipLikelyBomb:
      return Sentence(QStringLiteral("файл ") + Utf8(f.subject) + QStringLiteral(" из архива ") +
                      (named == FileNamed::kYes ? file + QLatin1Char(' ') : QString()) +
                      QStringLiteral("распаковывается больше чем в ") +
                      QString::number(kBombRatio) + QStringLiteral(" раз и за предел ") +
                      SizeShown(f.bytes) +
                      QStringLiteral(": это похоже на ZIP-бомбу, и он не читается. Если архиву "
                                     "можно доверять, объедините его в консоли с пределом выше: "
                                     "pairloom-merge --max-size=РАЗМЕР (число с K, M или G)"));
    case Kind::kZipEntryTooLarge:
      return Sentence(QStringLiteral("файл ") + Utf8(f.subject) + QStringLiteral(" из архива ") +
                      (named == FileNamed::kYes ? file + QLatin1Char(' ') : QString()) +
                      QStringLiteral("не помещается в памяти: в нём ") + SizeShown(f.bytes) +
                      TheirWords(f));
    case Kind::kZipEntryLongerThanStated:
      return Sentence(QStringLiteral("файл ") + Utf8(f.subject) + QStringLiteral(" из архива ") +
                      (named == FileNamed::kYes ? file + QLatin1Char(' ') : QString()) +
                      QStringLiteral("повреждён: в нём больше, чем указанные в архиве ") +
                      SizeShown(f.bytes));
    case Kind::kTwoChats:
      return Sentence(inFile + QStringLiteral(" два чата, выгруженных текстом: ") + Listed(f) +
                      QStringLiteral("; какой из них объединять, неясно — распакуйте нужный"));
    case Kind::kNotADatabase:
      return Sentence(file + QStringLiteral(" не читается как база данных") + TheirWords(f));
    case Kind::kNoMessagesTables:
      return Sentence(file + QStringLiteral(" — база данных, но не база сообщений iPhone: в ней "
                                            "нет таблиц сообщений"));
    case Kind::kMessageUnreadable:
      return Sentence(inFile + QStringLiteral(" не читается сообщение ") + Utf8(f.subject) +
                      TheirWords(f));
    case Kind::kNoPrivateCopy:
      return Sentence(file +
                      QStringLiteral(" не читается: рядом с ним журнал записей базы, а "
                                     "скопировать их для чтения не удалось: ") +
                      SystemWords(f.words));
    case Kind::kSeveralBackups:
      return Sentence(inFolder + QStringLiteral(" несколько резервных копий iPhone: ") + Listed(f) +
                      QStringLiteral("; выберите папку одной из них"));
    case Kind::kHoldsNoBackup:
      return Sentence(inFolder + QStringLiteral(" нет резервной копии iPhone"));
    case Kind::kOldBackup:
      return Sentence(folder + QStringLiteral(" — резервная копия iPhone с iOS 9 или более ранней "
                                              "(Manifest.mbdb), такие Pairloom не читает; сделайте "
                                              "резервную копию телефона заново"));
    case Kind::kEncryptedBackup:
      return Sentence(folder + QStringLiteral(" — зашифрованная резервная копия iPhone") +
                      DeviceShown(f) + QStringLiteral(", а пароль к ней не введён"));
    case Kind::kWrongBackupPassword:
      return Sentence(QStringLiteral("Пароль не открывает резервную копию ") + folder);
    case Kind::kNoMessagesDatabase:
      return Sentence(inFolder + DeviceShown(f) +
                      QStringLiteral(" нет базы сообщений: в этой резервной копии iPhone нет SMS "
                                     "и iMessage"));
    case Kind::kTimeOutOfRange: {
      // A database names the message by its ROWID, a chat's text by its line; a JSON export's
      // message, by neither, is the one the transcript stops at.
      QString which = QStringLiteral("сообщения");
      if (!f.subject.empty())
        which = QStringLiteral("сообщения ") + Utf8(f.subject);
      else if (f.line > 0)
        which = QStringLiteral("сообщения в строке ") + QString::number(f.line);
      const QString where =
          f.file.empty() ? QStringLiteral(" экспорта") : QStringLiteral(" ") + inFile;
      // A JSON export's may be missing, or written in no form it reads.
      const QString why = f.subject.empty() && f.line == 0
                              ? QStringLiteral("его нет или оно вне 1970–9999 годов")
                              : QStringLiteral("оно вне 1970–9999 годов");
      return Sentence(QStringLiteral("время ") + which + where +
                      QStringLiteral(" нельзя использовать: ") + why);
    }
    case Kind::kOther:
      break;
  }
  return QStringLiteral("Экспорт не читается: ") + Utf8(failure.Message());
}

QString FailureWords(const std::exception& failure) {
  if (const auto* exported = dynamic_cast<const EExportError*>(&failure))
    return ExportFailureWords(*exported);
  if (const auto* folder = dynamic_cast<const EFolderReadError*>(&failure))
    return QStringLiteral("Каталог ") + FileShown(folder->Folder()) +
           QStringLiteral(" не читается: ") + SystemWords(folder->Description());
  if (const auto* own = dynamic_cast<const Exception*>(&failure))
    return QString::fromLocal8Bit(own->Message());
  return QString::fromLocal8Bit(failure.what());
}

}  // namespace pairloom
