// SPDX-License-Identifier: GPL-3.0-or-later
// Text between the two encodings: what the message files hold, and what the transcript is
// written in. Names come in UTF-8 and are written in the transcript's encoding like the texts;
// when both encodings are the same, texts pass byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Errors.h"
#include "base/TextEncoding.h"

namespace pairloom {

// An encoding by any of the names iconv knows it by (windows-1251, cp1251, utf-8, utf8 ...),
// letter case ignored; false for any other name.
bool EncodingNamed(std::string_view name, TextEncoding& encoding);

// The encoding of the locale's codeset (nl_langinfo(CODESET)) when it is one of the two;
// otherwise Windows-1251, the transcript's own.
TextEncoding LocaleEncoding();

enum class NameProblem { kNone, kEmpty, kLineBreakOrTab, kNotUtf8, kNotInWindows1251 };

// The transcript bytes of a name given in UTF-8; `out` is unspecified unless kNone comes back.
NameProblem EncodeName(std::string_view utf8, TextEncoding encoding, std::string& out);

// What becomes of a character the transcript's encoding lacks.
enum class Unmappable { kRefuse, kQuestionMark };

// Whether a text is yet to be checked against its encoding, or was found well-formed already.
enum class TextChecked { kNo, kWellFormed };

// A text refused for a character the transcript's encoding lacks: the user has three ways on.
class EUnmappableText : public Exception {
 public:
  using Exception::Exception;
};

// Turns a message text from the archive's encoding into the transcript's, in place. Throws
// Exception (EUnmappableText for a character the transcript's encoding lacks) when the text is not
// valid in the archive's encoding (unless kWellFormed says it is), or (kRefuse) holds a character
// the transcript's encoding lacks; with kQuestionMark each such character is written as '?' and the
// result is how many there were.
std::size_t ConvertText(std::string& text, TextEncoding archive, TextEncoding transcript,
                        Unmappable unmappable, TextChecked checked = TextChecked::kNo);

// Whether a text read as Windows-1251 is far more likely UTF-8: it is valid UTF-8 and holds a
// letter beyond ASCII (Latin, Greek or Cyrillic), which Windows-1251 bytes almost never form.
bool LooksLikeUtf8Letters(std::string_view text);

}  // namespace pairloom
