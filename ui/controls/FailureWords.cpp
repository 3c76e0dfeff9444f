// SPDX-License-Identifier: GPL-3.0-or-later
// The Russian words for the core's failures, one sentence per kind of failure.
#include "ui/controls/FailureWords.h"

#include <QFile>

#include "base/Errors.h"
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
    case Kind::kLikelyBomb:
      return Sentence(QStringLiteral("файл ") + Utf8(f.subject) + QStringLiteral(" из архива ") +
                      (named == FileNamed::kYes ? file + QLatin1Char(' ') : QString()) +
                      QStringLiteral("разворачивается больше чем в 1000 раз и дальше ") +
                      Utf8(f.words) +
                      QStringLiteral(": похоже на ZIP-бомбу, он не читается. Если архиву можно "
                                     "доверять, объедините его консольной программой "
                                     "pairloom-merge с --max-size=РАЗМЕР (K, M, G) выше этого "
                                     "предела"));
    case Kind::kEntryTooLarge:
      return Sentence(QStringLiteral("файл ") + Utf8(f.subject) + QStringLiteral(" из архива ") +
                      (named == FileNamed::kYes ? file + QLatin1Char(' ') : QString()) +
                      QStringLiteral("больше памяти, которая есть, чтобы его прочесть"));
    case Kind::kNoChatEntry:
      return Sentence(inFile + QStringLiteral(" нет чата, выгруженного текстом"));
    case Kind::kTwoChats:
      return Sentence(inFile + QStringLiteral(" два чата, выгруженных текстом, ") +
                      Quoted(Utf8(f.subject)) + QStringLiteral(" и ") + Quoted(Utf8(f.words)) +
                      QStringLiteral(", и не понять, который объединять: распакуйте нужный"));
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
