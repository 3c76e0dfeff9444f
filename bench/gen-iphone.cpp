// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-gen-iphone: builds an iPhone's Messages database of COUNT messages for the
// benchmarks, in a realistic mix: about 40 % with the one person the merge follows (over SMS and
// iMessage on one number), the rest with 300 other people and in 12 group chats; texts in
// `text`, or only in `attributedBody` as newer systems keep them, attachments marked in the
// text, reactions, events and unsent messages among them; the older years dated in seconds,
// the newer in nanoseconds. The same seed and count always give the same database.
//
// Usage: pairloom-bench-gen-iphone [--seed S] [--backup PASSWORD ROUNDS] COUNT OUT_FOLDER
// Writes OUT_FOLDER/sms.db; with --backup, OUT_FOLDER/backup/, an encrypted backup holding a
// copy of it, its keybag asking ROUNDS rounds of the first derivation's step (DPIC; a real
// backup's ask ten million) and 10,000 of the second (ITER), as real ones do.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/Random.h"
#include "tests/support/MessagesDatabaseFixture.h"

namespace {

using pairloom::bench::Random;

constexpr std::int64_t kAppleEpoch = 978307200;
// 2016-01-01 to the end of 2023; dates before 2018 in seconds, as before iOS 11.
constexpr std::int64_t kStart = 1451606400 - kAppleEpoch;
constexpr std::int64_t kSpan = 8LL * 365 * 24 * 3600;
constexpr std::int64_t kNanosecondsFrom = 1514764800 - kAppleEpoch;
constexpr int kOthers = 300, kGroups = 12;

const char* const kWords[] = {
    "привет", "как",     "дела",  "хорошо", "завтра", "вечером", "позвони", "мне",   "когда",
    "ok",     "yes",     "see",   "you",    "at",     "the",     "station", "купи",  "хлеба",
    "молока", "спасибо", "да",    "нет",    "может",  "быть",    "скоро",   "буду",  "дома",
    "😀",      "👍",       "15:30", "?",      "!",      "meeting", "письмо",  "адрес", "улица"};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "pairloom-bench-gen-iphone: %s: %s\n", sql, error ? error : "?");
    std::exit(1);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "pairloom-bench-gen-iphone: %s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
  return statement;
}

void Step(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) {
    std::fprintf(stderr, "pairloom-bench-gen-iphone: %s\n",
                 sqlite3_errmsg(sqlite3_db_handle(statement)));
    std::exit(1);
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

std::string Words(Random& random) {
  std::string text;
  const int count = 1 + static_cast<int>(random.Below(random.PerMille(100) ? 60 : 12));
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
  }
  return text;
}

void WriteDatabase(const std::string& path, std::uint64_t count, std::uint64_t seed) {
  // The schema of the tests' fixtures, then the rows in one transaction.
  pairloom::testing::WriteMessagesDatabase(path, {});
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
  sqlite3_stmt* handle = Prepare(db, "INSERT INTO handle (ROWID, id, service) VALUES (?, ?, ?)");
  sqlite3_stmt* chat =
      Prepare(db, "INSERT INTO chat (ROWID, guid, style, chat_identifier) VALUES (?, ?, ?, ?)");
  sqlite3_stmt* member = Prepare(db, "INSERT INTO chat_handle_join VALUES (?, ?)");
  // Handles 1 and 2: the followed person over SMS and iMessage; 3 on: the others.
  const auto addHandle = [&](int id, const std::string& address, const char* service) {
    sqlite3_bind_int(handle, 1, id);
    sqlite3_bind_text(handle, 2, address.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(handle, 3, service, -1, SQLITE_STATIC);
    Step(handle);
  };
  const auto addChat = [&](int id, int style, std::initializer_list<int> handles) {
    const std::string name = "chat" + std::to_string(id);
    sqlite3_bind_int(chat, 1, id);
    sqlite3_bind_text(chat, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(chat, 3, style);
    sqlite3_bind_text(chat, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    Step(chat);
    for (const int h : handles) {
      sqlite3_bind_int(member, 1, id);
      sqlite3_bind_int(member, 2, h);
      Step(member);
    }
  };
  addHandle(1, "+79123456789", "SMS");
  addHandle(2, "+79123456789", "iMessage");
  addChat(1, 45, {1});
  addChat(2, 45, {2});
  for (int i = 0; i < kOthers; ++i) {
    const int id = 3 + i;
    addHandle(id,
              i % 5 == 0 ? "friend" + std::to_string(i) + "@example.com"
                         : "+7916" + std::to_string(1000000 + i * 7919 % 9000000),
              i % 2 ? "iMessage" : "SMS");
    addChat(id, 45, {id});
  }
  for (int g = 0; g < kGroups; ++g) addChat(1000 + g, 43, {2, 3 + g, 4 + g});
  Exec(db,
       "INSERT INTO attachment (ROWID, mime_type) VALUES (1, 'image/jpeg'), (2, 'video/mp4'), "
       "(3, NULL)");

  sqlite3_stmt* message = Prepare(
      db,
      "INSERT INTO message (ROWID, handle_id, is_from_me, date, text, attributedBody, "
      "associated_message_type, item_type, error, date_retracted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?)");
  sqlite3_stmt* joined = Prepare(db, "INSERT INTO chat_message_join VALUES (?, ?, 0)");
  sqlite3_stmt* attached = Prepare(db, "INSERT INTO message_attachment_join VALUES (?, ?)");
  Random random(seed);
  std::int64_t seconds = kStart;
  const std::int64_t step = kSpan / static_cast<std::int64_t>(count + 1);
  for (std::uint64_t row = 1; row <= count; ++row) {
    seconds += 1 + static_cast<std::int64_t>(random.Below(static_cast<std::uint32_t>(2 * step)));
    const std::uint32_t who = random.Below(1000);
    int chatId, handleId;
    if (who < 400) {
      chatId = handleId = 1 + static_cast<int>(random.Below(2));
    } else if (who < 950) {
      chatId = handleId = 3 + static_cast<int>(random.Below(kOthers));
    } else {
      chatId = 1000 + static_cast<int>(random.Below(kGroups));
      handleId = 3 + static_cast<int>(random.Below(kOthers));
    }
    const bool fromMe = random.PerMille(450);
    std::string text = Words(random);
    const bool attachment = random.PerMille(50);
    if (attachment) text += " \xEF\xBF\xBC";
    const bool bodyOnly = seconds >= kNanosecondsFrom && random.PerMille(400);
    const int associated = random.PerMille(30) ? 2000 + static_cast<int>(random.Below(6)) : 0;
    const int itemType = random.PerMille(10) ? 1 : 0;
    const int retracted = random.PerMille(5) ? 1 : 0;
    const std::int64_t date = seconds >= kNanosecondsFrom
                                  ? seconds * 1'000'000'000 + random.Below(1'000'000'000)
                                  : seconds;
    sqlite3_bind_int64(message, 1, static_cast<sqlite3_int64>(row));
    sqlite3_bind_int(message, 2, fromMe ? 0 : handleId);
    sqlite3_bind_int(message, 3, fromMe ? 1 : 0);
    sqlite3_bind_int64(message, 4, date);
    std::string body;
    if (bodyOnly) {
      body = pairloom::testing::AttributedBody(text, random.PerMille(300));
      sqlite3_bind_blob(message, 6, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_text(message, 5, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    sqlite3_bind_int(message, 7, associated);
    sqlite3_bind_int(message, 8, itemType);
    sqlite3_bind_int(message, 9, 0);
    sqlite3_bind_int(message, 10, retracted);
    Step(message);
    sqlite3_bind_int(joined, 1, chatId);
    sqlite3_bind_int64(joined, 2, static_cast<sqlite3_int64>(row));
    Step(joined);
    if (attachment) {
      sqlite3_bind_int64(attached, 1, static_cast<sqlite3_int64>(row));
      sqlite3_bind_int(attached, 2, 1 + static_cast<int>(random.Below(3)));
      Step(attached);
    }
  }
  for (sqlite3_stmt* s : {handle, chat, member, message, joined, attached}) sqlite3_finalize(s);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::uint64_t seed = 1;
  std::string password;
  std::uint32_t rounds = 0;
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    if (std::strcmp(argv[at], "--seed") == 0 && at + 1 < argc) {
      seed = std::strtoull(argv[++at], nullptr, 10);
    } else if (std::strcmp(argv[at], "--backup") == 0 && at + 2 < argc) {
      password = argv[++at];
      rounds = static_cast<std::uint32_t>(std::strtoul(argv[++at], nullptr, 10));
    } else {
      break;
    }
  }
  if (argc - at != 2) {
    std::fprintf(stderr,
                 "usage: pairloom-bench-gen-iphone [--seed S] [--backup PASSWORD ROUNDS] COUNT "
                 "OUT_FOLDER\n");
    return 2;
  }
  const std::uint64_t count = std::strtoull(argv[at], nullptr, 10);
  const std::string folder = argv[at + 1];
  std::filesystem::create_directories(folder);
  const std::string database = folder + "/sms.db";
  std::filesystem::remove(database);
  WriteDatabase(database, count, seed);
  if (!password.empty()) {
    const std::string copy = folder + "/sms-for-backup.db";
    std::filesystem::copy_file(database, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove_all(folder + "/backup");
    pairloom::testing::WriteIphoneBackup(
        folder + "/backup", {},
        {.password = password, .rounds = 10000, .doubleRounds = rounds, .messagesDatabase = copy});
  }
  return 0;
}
