// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the parser of an encrypted backup's keybag: any bytes give a keybag whose every class
// key is bytes of the input, or a refusal of EExportUnusable; never a read past the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exports/iphone/BackupCrypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of its own size, so that the sanitizer sees any read past its end.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const pairloom::BackupKeybag keybag = pairloom::ParseBackupKeybag(bytes, "fuzz");
    for (const auto& [protectionClass, key] : keybag.classes)
      if (key.wrappedKey.empty() || bytes.find(key.wrappedKey) == std::string::npos) {
        std::fprintf(stderr, "a class key that is not the input's own came out\n");
        std::abort();
      }
    if (keybag.salt.empty() || keybag.iterations == 0) {
      std::fprintf(stderr, "a keybag without its salt or rounds was taken\n");
      std::abort();
    }
  } catch (const pairloom::EExportUnusable&) {
  }
  return 0;
}
