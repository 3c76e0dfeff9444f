// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ZipFixture.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <tuple>

#include "tests/support/Files.h"

namespace pairloom::testing {

std::string WriteZip(const std::string& path, const ZipEntries& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << path;
  if (archive == nullptr) return path;
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    EXPECT_GE(index, 0) << name;
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(archive), 0) << path;
  return path;
}

void StateEntrySize(const std::string& path, const std::string& name, std::uint32_t size) {
  std::string bytes = ReadFile(path);
  const auto patch = [&bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&bytes](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  int patched = 0;
  // Local headers: the name at 30, the unpacked size at 22. Central ones: name at 46, size at 24.
  for (const auto& [signature, nameAt, sizeAt, lengthAt] :
       {std::tuple<std::string, std::size_t, std::size_t, std::size_t>{"PK\x03\x04", 30, 22, 26},
        {"PK\x01\x02", 46, 24, 28}}) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 4)) {
      if (at + nameAt > bytes.size()) break;
      if (bytes.compare(at + nameAt, u16(at + lengthAt), name) != 0 ||
          u16(at + lengthAt) != name.size())
        continue;
      patch(at + sizeAt, size);
      ++patched;
    }
  }
  EXPECT_EQ(patched, 2) << name << " in " << path;
  WriteFile(path, bytes);
}

}  // namespace pairloom::testing
