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
  EWriteError() : Exception("Stream write error") {}
};

// The text the error box shows: a full stop is appended when the message is not empty and the
// byte value of its last character is above 46 (the full stop itself).
std::string CompleteErrorMessage(const std::string& message);

}  // namespace pairloom
