// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/iphone/SqliteImage.h"

namespace pairloom {
namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr std::size_t kWriteVersion = 18, kReadVersion = 19;

}  // namespace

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
