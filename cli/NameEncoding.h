// Participant names as the console merger takes them: UTF-8 from the command line, written into
// the transcript either as Windows-1251 bytes (like every other text of it) or left as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pairloom::cli {

enum class NameEncoding { kWindows1251, kUtf8 };

enum class NameProblem { kNone, kEmpty, kNotUtf8, kNotInWindows1251 };

// The transcript bytes of a name given in UTF-8; `out` is unspecified unless kNone comes back.
NameProblem EncodeName(std::string_view utf8, NameEncoding encoding, std::string& out);

}  // namespace pairloom::cli
