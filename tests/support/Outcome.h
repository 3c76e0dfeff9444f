// SPDX-License-Identifier: GPL-3.0-or-later
// What a core call ended with, as one comparable value: its result, or the kind of failure and
// its message.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "base/Errors.h"
#include "base/OsServices.h"

namespace pairloom::testing {

struct Outcome {
  std::string kind;  // "ok" or the failure's class
  std::string text;  // the result, or the failure's message
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << outcome.kind << ": \"" << outcome.text << "\"";
}

inline Outcome Ok(std::string text = {}) { return {"ok", std::move(text)}; }
inline Outcome OpenFailure(const std::string& path, int error) {
  return {"EFOpenError", EFOpenError(path, SysErrorMessage(error)).Message()};
}
inline Outcome CreateFailure(const std::string& path, int error) {
  return {"EFCreateError", EFCreateError(path, SysErrorMessage(error)).Message()};
}
inline Outcome ReadFailure() { return {"EReadError", EReadError().Message()}; }
inline Outcome WriteFailure() { return {"EWriteError", EWriteError().Message()}; }

Outcome Capture(const std::function<std::string()>& call);

}  // namespace pairloom::testing
