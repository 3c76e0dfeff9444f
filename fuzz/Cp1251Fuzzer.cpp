// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the Windows-1251 codec: transcript bytes shown in the window and taken back must be
// the same bytes, and any text the window hands over (valid UTF-8 or not) is either refused or
// converted to bytes that show as that very text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Cp1251.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void CheckBytesRoundTrip(std::string_view bytes) {
  std::string back;
  if (!pairloom::Utf8ToCp1251(pairloom::Cp1251ToUtf8(bytes), back))
    Fail("the text of transcript bytes was refused");
  if (back != bytes) Fail("transcript bytes did not survive the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string every(256, '\0');
  for (int b = 0; b < 256; ++b) {
    every[static_cast<std::size_t>(b)] = static_cast<char>(b);
    char byte;
    if (!pairloom::UnicodeToCp1251(pairloom::Cp1251ToUnicode(static_cast<unsigned char>(b)),
                                   byte) ||
        static_cast<unsigned char>(byte) != b)
      Fail("a byte does not map back to itself");
  }
  CheckBytesRoundTrip(every);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckBytesRoundTrip(input);

  std::string bytes;
  if (pairloom::Utf8ToCp1251(input, bytes)) {
    if (bytes.size() > input.size()) Fail("more bytes than UTF-8 code units");
    if (pairloom::Cp1251ToUtf8(bytes) != input) Fail("accepted text does not show as itself");
  }
  return 0;
}
