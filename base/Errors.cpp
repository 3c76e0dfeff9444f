// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Errors.h"

namespace pairloom {

EFOpenError::EFOpenError(const std::string& absolutePath, const std::string& description)
    : Exception("Cannot open file \"" + absolutePath + "\". " + description) {}

EFCreateError::EFCreateError(const std::string& absolutePath, const std::string& description)
    : Exception("Cannot create file \"" + absolutePath + "\". " + description) {}

// The system's reason is already in the text, so the error number stays 0.
EWriteError::EWriteError(const std::string& absolutePath, const std::string& description)
    : Exception("Cannot write to file \"" + absolutePath + "\". " + description), error_(0) {}

EWriteError::EWriteError(int error, const std::string& keptCopyAbsolutePath)
    : Exception("Stream write error. The old content is kept in \"" + keptCopyAbsolutePath + "\""),
      error_(error),
      keptCopyNote_("The old content is kept in \"" + keptCopyAbsolutePath + "\"") {}

std::string CompleteErrorMessage(const std::string& message) {
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and get
  // no full stop. A closing "?" (63) gets one, "!" (33) does not.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace pairloom
