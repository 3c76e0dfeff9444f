// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MessageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/Errors.h"
#include "base/PosixFile.h"

namespace pairloom {
namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A piece converted as a decimal integer; leading zeros are allowed.
int PieceToInt(std::string_view piece) {
  if (piece.empty())
    throw EConvertError("'" + std::string(piece) + "' is not a valid integer value");
  int value = 0;
  for (char c : piece) {
    if (!IsAsciiDigit(c))
      throw EConvertError("'" + std::string(piece) + "' is not a valid integer value");
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view Piece(std::string_view base, std::size_t from, std::size_t length) {
  if (from >= base.size()) return {};
  return base.substr(from, length);
}

}  // namespace

std::string_view NameBase(std::string_view name) {
  const auto dot = name.find_last_of("./");
  if (dot == std::string_view::npos || name[dot] != '.') return name;
  return name.substr(0, dot);
}

bool IsDigitName(std::string_view name) {
  const auto base = NameBase(name);
  if (base.empty()) return false;
  for (char c : base)
    if (!IsAsciiDigit(c)) return false;
  return true;
}

bool IsMessageFileName(std::string_view name) { return name.size() == 16 && IsDigitName(name); }

namespace {

// Pieces that are no integer fail with their own message at once; fields that form no date give
// false, and the caller says how. The locale is read only when a failure needs its separators:
// a valid name costs no lookup.
bool DecodeFields(std::string_view name, DateTimeFields& f, TDateTime& result) {
  const auto base = NameBase(name);
  f.year = PieceToInt(Piece(base, 0, 4));
  f.month = PieceToInt(Piece(base, 4, 2));
  f.day = PieceToInt(Piece(base, 6, 2));
  f.hour = PieceToInt(Piece(base, 8, 2));
  f.minute = PieceToInt(Piece(base, 10, 2));
  return TryEncodeDateTime(f, result);
}

TDateTime DecodeFileName(std::string_view name, const LocaleSeparators* separators) {
  DateTimeFields f;
  TDateTime result;
  if (!DecodeFields(name, f, result)) {
    const LocaleSeparators s = separators != nullptr ? *separators : CurrentLocaleSeparators();
    const std::string shown = std::to_string(f.year) + s.date + std::to_string(f.month) + s.date +
                              std::to_string(f.day) + ' ' + std::to_string(f.hour) + s.time +
                              std::to_string(f.minute) + s.time + '0' + s.decimal + '0';
    throw EConvertError("''" + shown + "'' is not a valid date and time");
  }
  return result;
}

}  // namespace

TDateTime FileNameToDateTime(std::string_view name) { return DecodeFileName(name, nullptr); }

TDateTime FileNameToDateTime(std::string_view name, const LocaleSeparators& separators) {
  return DecodeFileName(name, &separators);
}

bool TryFileNameToDateTime(std::string_view name, TDateTime& result) {
  try {
    DateTimeFields f;
    return DecodeFields(name, f, result);
  } catch (const EConvertError&) {
    return false;
  }
}

std::string ReadMessageText(const std::string& path) {
  return *ReadMessageText(path, ReadAdmission());
}

std::optional<std::string> ReadMessageText(const std::string& path, const ReadAdmission& admit) {
  // Non-blocking, so that a FIFO or device named like a message cannot hang the run; no
  // controlling terminal, so that a tty named like one cannot take the process over.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    throw EFOpenError(ExpandFileName(path), SysErrorMessage(error));
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0) throw EReadError();
  // A directory opens on Linux but is no file to read, as on systems where its open fails.
  if (S_ISDIR(info.st_mode)) throw EFOpenError(ExpandFileName(path), SysErrorMessage(EISDIR));
  // Only a regular file has a size to read; a FIFO, socket or device reads as empty.
  const long long size = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : 0;
  // Refused before anything is allocated, and as an open failure so that the message names
  // the file: "Stream read error" alone would leave the user searching thousands of files.
  if (size > kMaxMessageFileSize) throw EFOpenError(ExpandFileName(path), SysErrorMessage(EFBIG));
  if (admit && !admit(size)) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (size > 0) {
    ssize_t got;
    do {
      got = read(file.get(), text.data(), text.size());
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(size)) throw EReadError();
  }
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace pairloom
