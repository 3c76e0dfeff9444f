// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the decoder of a Messages database's attributed bodies: any bytes give a string of
// valid UTF-8 that the blob holds, or a reason; never a read past the blob.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Cp1251.h"
#include "exports/iphone/TypedStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of its own size, so that the sanitizer sees any read past its end.
  const std::string blob(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto text = pairloom::AttributedBodyText(blob, why);
  if (text && (!pairloom::IsValidUtf8(*text) || blob.find(*text) == std::string::npos)) {
    std::fprintf(stderr, "a string that is not the blob's own UTF-8 came out\n");
    std::abort();
  }
  if (!text && why.empty()) {
    std::fprintf(stderr, "a refusal without a reason\n");
    std::abort();
  }
  return 0;
}
