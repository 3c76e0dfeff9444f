// SPDX-License-Identifier: GPL-3.0-or-later
// The failures the system raises: exceptions carrying their message text, with one base class,
// and the rule by which the error box completes a message.
#pragma once

#include <exception>
#include <string>

namespace pairloom {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// A name whose digits form no date and time, or a piece that is no integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EFOpenError : public Exception {
 public:
  // "Cannot open file "<absolute path>". <system description>"
  EFOpenError(const std::string& absolutePath, const std::string& description);
};

class EReadError : public Exception {
 public:
  EReadError() : Exception("Stream read error") {}
};

class EFCreateError : public Exception {
 public:
  // "Cannot create file "<absolute path>". <system description>"
  EFCreateError(const std::string& absolutePath, const std::string& description);
};

class EWriteError : public Exception {
 public:
  // "Stream write error"; `error`, the system's reason when there is one, is for a front end
  // that shows more than the window does.
  explicit EWriteError(int error = 0) : Exception("Stream write error"), error_(error) {}
  // A stream that stopped taking the data (its reader left, or took nothing for too long), which
  // only the file's name tells apart: "Cannot write to file "<absolute path>". <description>"
  EWriteError(const std::string& absolutePath, const std::string& description);
  // A write in place that failed once it may have changed the file, whose old content was
  // copied beside it first: "Stream write error. <KeptCopyNote()>"
  EWriteError(int error, const std::string& keptCopyAbsolutePath);
  int Error() const { return error_; }
  // "The old content is kept in "<absolute path>"", or empty when no copy was kept.
  const std::string& KeptCopyNote() const { return keptCopyNote_; }

 private:
  int error_;
  std::string keptCopyNote_;
};

// The text the error box shows: a full stop is appended when the message is not empty and the
// byte value of its last character is above 46 (the full stop itself).
std::string CompleteErrorMessage(const std::string& message);

}  // namespace pairloom
