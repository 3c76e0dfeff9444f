/*
 * Checks a name first, then copies or converts it, returning the first problem found.
 */
#include "cli/NameEncoding.h"

#include "base/Cp1251.h"

namespace pairloom::cli {

NameProblem EncodeName(std::string_view utf8, NameEncoding encoding, std::string& out) {
  if (utf8.empty()) return NameProblem::kEmpty;
  // Comes before the encoding split because the kUtf8 branch copies bytes unconverted.
  if (!IsValidUtf8(utf8)) return NameProblem::kNotUtf8;
  if (encoding == NameEncoding::kUtf8) {
    out.assign(utf8);
    return NameProblem::kNone;
  }
  return Utf8ToCp1251(utf8, out) ? NameProblem::kNone : NameProblem::kNotInWindows1251;
}

}  // namespace pairloom::cli
