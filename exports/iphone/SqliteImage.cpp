// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/iphone/SqliteImage.h"

#include <algorithm>
#include <cstdint>

namespace pairloom {
namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr std::size_t kWriteVersion = 18, kReadVersion = 19;
constexpr std::size_t kLogHeaderBytes = 32, kFrameHeaderBytes = 24;
// The log's magic: its checksums over big-endian words where its low bit is set.
constexpr std::uint32_t kLogMagic = 0x377f0682;

std::uint32_t BigEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}
std::uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[1]) << 8 | static_cast<std::uint32_t>(bytes[0]);
}

// The log's running checksum over `bytes` (a multiple of 8), on from `sum`.
void Checksum(const unsigned char* bytes, std::size_t size, bool bigEndian, std::uint32_t sum[2]) {
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint32_t x0 = bigEndian ? BigEndian32(bytes + at) : LittleEndian32(bytes + at);
    const std::uint32_t x1 =
        bigEndian ? BigEndian32(bytes + at + 4) : LittleEndian32(bytes + at + 4);
    sum[0] += x0 + sum[1];
    sum[1] += x1 + sum[0];
  }
}

// The database's page size from its header (1 standing for 65536).
std::size_t PageSizeOf(const SecretBytes& image) {
  const std::size_t size = static_cast<std::size_t>(image.data()[16]) << 8 | image.data()[17];
  return size == 1 ? 65536 : size;
}

}  // namespace

void ApplyWriteAheadLog(SecretBytes& image, std::string_view log, const std::string& name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(log.data());
  if (log.size() < kLogHeaderBytes || image.size() < kHeaderBytes) return;
  const std::uint32_t magic = BigEndian32(bytes);
  if ((magic & ~1u) != kLogMagic) return;
  const bool bigEndian = (magic & 1u) != 0;
  std::uint32_t sum[2] = {0, 0};
  Checksum(bytes, 24, bigEndian, sum);
  if (sum[0] != BigEndian32(bytes + 24) || sum[1] != BigEndian32(bytes + 28)) return;
  const std::size_t pageSize = BigEndian32(bytes + 8);
  if (pageSize != PageSizeOf(image))
    throw EExportUnusable("'" + name + "': its write-ahead log's pages are of " +
                          std::to_string(pageSize) + " bytes, the database's of " +
                          std::to_string(PageSizeOf(image)));
  // First the frames that hold, and the last commit among them; then their pages, in order.
  std::size_t committedEnd = kLogHeaderBytes;
  std::uint32_t committedPages = 0;
  for (std::size_t at = kLogHeaderBytes; at + kFrameHeaderBytes + pageSize <= log.size();
       at += kFrameHeaderBytes + pageSize) {
    const unsigned char* frame = bytes + at;
    if (BigEndian32(frame + 8) != BigEndian32(bytes + 16) ||
        BigEndian32(frame + 12) != BigEndian32(bytes + 20) || BigEndian32(frame) == 0)
      break;
    Checksum(frame, 8, bigEndian, sum);
    Checksum(frame + kFrameHeaderBytes, pageSize, bigEndian, sum);
    if (sum[0] != BigEndian32(frame + 16) || sum[1] != BigEndian32(frame + 20)) break;
    if (const std::uint32_t pages = BigEndian32(frame + 4); pages != 0) {
      committedEnd = at + kFrameHeaderBytes + pageSize;
      committedPages = pages;
    }
  }
  if (committedPages == 0) return;
  const std::size_t size = static_cast<std::size_t>(committedPages) * pageSize;
  if (size > image.size()) {
    SecretBytes larger(size);
    std::copy(image.data(), image.data() + image.size(), larger.data());
    image = std::move(larger);
  }
  for (std::size_t at = kLogHeaderBytes; at < committedEnd; at += kFrameHeaderBytes + pageSize) {
    const std::size_t page = BigEndian32(bytes + at) - 1;
    if ((page + 1) * pageSize <= size)
      std::copy(bytes + at + kFrameHeaderBytes, bytes + at + kFrameHeaderBytes + pageSize,
                image.data() + page * pageSize);
  }
  image.Shorten(size);
}

sqlite3* OpenSqliteImage(SecretBytes& image, const std::string& name) {
  if (image.size() < kHeaderBytes ||
      image.View().substr(0, 16) != std::string_view("SQLite format 3\0", 16))
    throw EExportUnusable("'" + name + "' does not decrypt to a database");
  for (const std::size_t at : {kWriteVersion, kReadVersion})
    if (image.data()[at] == 2) image.data()[at] = 1;
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
  if (result == SQLITE_OK)
    result =
        sqlite3_deserialize(db, "main", image.data(), static_cast<sqlite3_int64>(image.size()),
                            static_cast<sqlite3_int64>(image.size()), SQLITE_DESERIALIZE_READONLY);
  if (result != SQLITE_OK) {
    const std::string words = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    sqlite3_close(db);
    throw EExportUnusable("cannot open '" + name + "' in memory: " + words);
  }
  return db;
}

}  // namespace pairloom
