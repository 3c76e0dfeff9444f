// SPDX-License-Identifier: GPL-3.0-or-later
// Message files: what makes a name a message file name, the time stamp it encodes, and the
// message text read from the file and flattened onto one line. Stateless.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/OsServices.h"

namespace pairloom {

// The name without its extension: the part before the last period, unless a '/' follows it.
std::string_view NameBase(std::string_view name);

// True when the base of the name is non-empty and made only of the digits 0 to 9.
bool IsDigitName(std::string_view name);

// The valid-name rule: exactly 16 characters and IsDigitName.
bool IsMessageFileName(std::string_view name);

// The time stamp of a message file name (year, month, day, hour and minute from the first
// twelve characters of the base). Throws EConvertError when they form no valid date and time;
// the message uses the given separators, by default those of the current locale.
TDateTime FileNameToDateTime(std::string_view name);
TDateTime FileNameToDateTime(std::string_view name, const LocaleSeparators& separators);

// The same decoding without a failure: false where FileNameToDateTime would throw. Reads no
// locale, so other threads may use it while the run goes on.
bool TryFileNameToDateTime(std::string_view name, TDateTime& result);

// The whole content of the file, every LF and every CR replaced by a space. Never blocks on a
// FIFO or device. Throws EFOpenError (with the absolute path) when the file can't be opened, is
// a directory or is larger than kMaxMessageFileSize, and EReadError when it can't be read whole.
std::string ReadMessageText(const std::string& path);

// Asked with the size of the file once it is known to be readable and within the limit, before
// anything is allocated for it; false gives up the read (nothing is returned, nothing thrown).
using ReadAdmission = std::function<bool(long long size)>;

// ReadMessageText with a say over the memory: the same checks, failures and text.
std::optional<std::string> ReadMessageText(const std::string& path, const ReadAdmission& admit);

// Larger files fail with EFOpenError ("File too large") before any memory is taken for them.
inline constexpr long long kMaxMessageFileSize = 256LL * 1024 * 1024;

}  // namespace pairloom
