// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-iphone: the floor of reading a Messages database, a bare pass with SQLite's C
// interface over the rows the reader goes over (prepare, step, read the same columns in the
// same order), nothing decoded, nothing kept. Prints the rows and the bytes of their texts.
//
// Usage: pairloom-bench-iphone DATABASE
#include <sqlite3.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pairloom-bench-iphone DATABASE\n");
    return 2;
  }
  sqlite3* db = nullptr;
  const std::string uri = std::string("file:") + argv[1] + "?mode=ro&immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "pairloom-bench-iphone: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  // The reader's query, as it asks it of a database with every column.
  const char* sql =
      "SELECT m.ROWID, j.chat_id, m.handle_id, m.is_from_me, m.date, m.error, m.item_type, "
      "m.associated_message_type, m.date_retracted, m.text, m.attributedBody, "
      "(SELECT count(*) FROM message_attachment_join a WHERE a.message_id = m.ROWID) "
      "FROM message m LEFT JOIN chat_message_join j ON j.message_id = m.ROWID "
      "ORDER BY m.date, m.ROWID";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "pairloom-bench-iphone: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::uint64_t rows = 0, bytes = 0, sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++rows;
    for (int column = 0; column < 9; ++column)
      sum += static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
    if (sqlite3_column_text(statement, 9) != nullptr)
      bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(statement, 9));
    if (sqlite3_column_blob(statement, 10) != nullptr)
      bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(statement, 10));
    sum += static_cast<std::uint64_t>(sqlite3_column_int64(statement, 11));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  std::printf("%" PRIu64 " rows, %" PRIu64 " bytes of text (%" PRIu64 ")\n", rows, bytes, sum & 1);
  return 0;
}
