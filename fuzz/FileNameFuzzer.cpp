// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the file-name rules on arbitrary bytes: the digit test and the valid-name rule must
// agree with a plain reading of the name, and decoding gives a time stamp or EConvertError,
// never anything else. A decoded time stamp must give back the digits it came from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/MessageFile.h"
#include "base/DateTime.h"
#include "base/Errors.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "%s for a name of %zu bytes\n", what, name.size());
  std::abort();
}

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The pieces as FileNameToDateTime cuts them, each as a number; false when one is empty or no
// number, which must then be the cause of an EConvertError.
bool PieceValues(std::string_view base, int values[5]) {
  static constexpr std::size_t kStart[5] = {0, 4, 6, 8, 10};
  static constexpr std::size_t kLength[5] = {4, 2, 2, 2, 2};
  for (int i = 0; i < 5; ++i) {
    if (kStart[i] >= base.size()) return false;
    const std::string_view piece = base.substr(kStart[i], kLength[i]);
    if (!AllDigits(piece)) return false;
    values[i] = std::stoi(std::string(piece));
  }
  return true;
}

std::string TwelveDigits(const pairloom::DateTimeFields& f) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour,
                f.minute);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string_view base = pairloom::NameBase(name);

  const bool digitName = pairloom::IsDigitName(name);
  if (digitName != (!base.empty() && AllDigits(base))) Fail("IsDigitName disagrees", name);
  if (pairloom::IsMessageFileName(name) != (size == 16 && digitName))
    Fail("the valid-name rule disagrees", name);

  int pieces[5] = {};
  const bool numeric = PieceValues(base, pieces);
  pairloom::TDateTime value;
  try {
    value = pairloom::FileNameToDateTime(name);
  } catch (const pairloom::EConvertError& error) {
    if (error.Message().empty()) Fail("EConvertError without a message", name);
    if (!numeric) return 0;
    // All pieces are numbers, so the date itself must be invalid.
    pairloom::DateTimeFields f{pieces[0], pieces[1], pieces[2], pieces[3], pieces[4]};
    pairloom::TDateTime ignored;
    if (pairloom::TryEncodeDateTime(f, ignored)) Fail("a valid date was refused", name);
    return 0;
  }
  if (!numeric) Fail("a name with an empty or non-digit piece was decoded", name);

  const pairloom::DateTimeFields decoded = pairloom::DecodeDateTime(value);
  const pairloom::DateTimeFields expected{pieces[0], pieces[1], pieces[2], pieces[3], pieces[4]};
  if (TwelveDigits(decoded) != TwelveDigits(expected))
    Fail("the time stamp re-encodes wrongly", name);
  // A valid name with a base of fewer digits (1234567890.1234) has short pieces instead.
  if (pairloom::IsMessageFileName(name) && base.size() == 12 &&
      TwelveDigits(decoded) != name.substr(0, 12))
    Fail("a message file name does not re-encode to its digits", name);
  return 0;
}
