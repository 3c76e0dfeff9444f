// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/iphone/MessagesDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/OsServices.h"
#include "exports/PhoneNumbers.h"
#include "exports/iphone/SqliteImage.h"
#include "exports/iphone/TypedStream.h"

namespace pairloom {
namespace {

// The database's clock starts at 2001-01-01 00:00 UTC.
constexpr std::int64_t kAppleEpochMs = 978307200000;
// The last millisecond of the year 9999, the latest a transcript's date can show.
constexpr std::int64_t kLatestMs = 253402300799999;
// Seconds since 2001 stay far below this for any date a phone can hold; nanoseconds (iOS 11
// and later) far above it.
constexpr std::int64_t kNanosecondsFrom = 100'000'000'000;
// How often the progress is told, in rows.
constexpr std::int64_t kProgressRows = 4096;
// U+FFFC, where the text holds an attachment.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

// One row of a query; the statement is finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql, const std::string& path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) !=
        SQLITE_OK)
      throw EExportError("'" + path + "': " + sqlite3_errmsg(db),
                         {ExportFailure::Kind::kCannotRead, path, 0, 0, {}, sqlite3_errmsg(db)});
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Step(const std::string& path) {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    const std::string words = sqlite3_errmsg(sqlite3_db_handle(statement_));
    throw EExportError("'" + path + "': " + words,
                       {ExportFailure::Kind::kCannotRead, path, 0, 0, {}, words});
  }
  void Reset() { sqlite3_reset(statement_); }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string_view Text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    return text == nullptr
               ? std::string_view()
               : std::string_view(
                     reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::string_view Blob(int column) const {
    const void* blob = sqlite3_column_blob(statement_, column);
    return blob == nullptr
               ? std::string_view()
               : std::string_view(
                     static_cast<const char*>(blob),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// A private folder holding copies of a database and its write-ahead log, removed with it.
class PrivateCopy {
 public:
  PrivateCopy(const std::string& database, const std::string& log) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pairloom-messages-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      const std::string words = SysErrorMessage(errno);
      throw EExportUnusable("'" + database + "' has a write-ahead log beside it, and no private " +
                                "copy of both could be made: " + words,
                            {ExportFailure::Kind::kNoPrivateCopy, database, 0, 0, {}, words});
    }
    folder_ = pattern;
    Copy(database, folder_ + "/sms.db");
    Copy(log, folder_ + "/sms.db-wal");
  }
  ~PrivateCopy() {
    for (const char* name : {"/sms.db", "/sms.db-wal", "/sms.db-shm", "/sms.db-journal"})
      unlink((folder_ + name).c_str());
    rmdir(folder_.c_str());
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  std::string Database() const { return folder_ + "/sms.db"; }

 private:
  void Copy(const std::string& from, const std::string& to) const {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const int out = in < 0 ? -1 : open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int error = in < 0 || out < 0 ? errno : 0;
    std::vector<char> buffer(1 << 20);
    while (error == 0) {
      const ssize_t got = read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error = got < 0 ? errno : 0;
        break;
      }
      for (ssize_t done = 0; done < got && error == 0;) {
        const ssize_t wrote =
            write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (wrote < 0 && errno != EINTR) error = errno;
        if (wrote > 0) done += wrote;
      }
    }
    if (out >= 0) close(out);
    if (in >= 0) close(in);
    if (error != 0)
      throw EExportUnusable(
          "'" + from + "' could not be copied to read it privately: " + SysErrorMessage(error),
          {ExportFailure::Kind::kNoPrivateCopy, from, 0, 0, {}, SysErrorMessage(error)});
  }

  std::string folder_;
};

}  // namespace

std::string ImmutableUriOf(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro&immutable=1";
}

namespace {

// The database open for reading: the user's file itself, immutable, or a private copy where a
// write-ahead log stands beside it (an immutable open would not read the log).
class Database {
 public:
  explicit Database(const DatabaseFiles& files) : path_(files.name) {
    const std::string& path = files.database;
    struct stat info;
    int result = SQLITE_OK;
    if (files.image) {
      image_ = files.image;
      db_ = OpenSqliteImage(*image_, path_);
    } else if (!files.log.empty() && stat(files.log.c_str(), &info) == 0 && info.st_size > 0) {
      copy_.emplace(path, files.log);
      result = sqlite3_open_v2(copy_->Database().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    } else {
      result = sqlite3_open_v2(ImmutableUriOf(path).c_str(), &db_,
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    }
    if (result != SQLITE_OK) {
      const std::string words = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
      sqlite3_close(db_);
      throw EExportUnusable("cannot open '" + path_ + "': " + words,
                            {ExportFailure::Kind::kCannotRead, path_, 0, 0, {}, words});
    }
    // A file that is no database says so at its first query.
    char* error = nullptr;
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &error) !=
        SQLITE_OK) {
      const std::string words = error != nullptr ? error : "unreadable";
      sqlite3_free(error);
      sqlite3_close(db_);
      throw EExportUnusable("'" + path_ + "' can't be read as a database: " + words,
                            {ExportFailure::Kind::kNotADatabase, path_, 0, 0, {}, words});
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* get() const { return db_; }
  const std::string& Path() const { return path_; }

  // The columns a table has; empty for a table the database lacks.
  std::set<std::string> Columns(const std::string& table) const {
    std::set<std::string> columns;
    Statement info(db_, "PRAGMA table_info(" + table + ")", path_);
    while (info.Step(path_)) columns.emplace(info.Text(1));
    return columns;
  }

 private:
  std::string path_;
  std::optional<PrivateCopy> copy_;
  std::shared_ptr<SecretBytes> image_;  // the decrypted database SQLite reads in place
  sqlite3* db_ = nullptr;
};

// A chat, as its handles make it a conversation.
struct ChatConversation {
  std::string key;
  std::string number;
  std::string contactName;  // the address book's, for a one-to-one chat
  bool group = false;
};

// Why a message is no message of the transcript, or none.
enum class LeftOut { kNone, kReaction, kEvent, kUnsent, kFailed, kEmpty };

// The columns of `message` every read looks at, NULL where this version lacks one.
struct MessageColumns {
  std::string sql;
  static constexpr int kRowId = 0, kChat = 1, kHandle = 2, kFromMe = 3, kDate = 4, kError = 5,
                       kItemType = 6, kAssociated = 7, kRetracted = 8, kText = 9, kBody = 10,
                       kAttachments = 11;
};

class MessagesReader {
 public:
  MessagesReader(const DatabaseFiles& files, const std::string& region,
                 const ParseProgress& progress, OnFault onFault)
      : db_(files), path_(files.name), region_(region), progress_(progress), onFault_(onFault) {
    for (const ContactAddress& contact : files.contacts)
      contactNames_.emplace(ConversationKeyOf(contact.address, region_), contact.name);
    const std::set<std::string> message = db_.Columns("message");
    for (const char* table : {"handle", "chat", "chat_message_join"})
      if (db_.Columns(table).empty() || message.empty())
        throw EExportUnusable("'" + path_ + "' is a database without the Messages tables",
                              {ExportFailure::Kind::kNoMessagesTables, path_});
    const auto column = [&message](const char* name) {
      return message.count(name) != 0 ? std::string("m.") + name : std::string("NULL");
    };
    hasAttachments_ =
        !db_.Columns("message_attachment_join").empty() && !db_.Columns("attachment").empty();
    columns_.sql =
        "SELECT m.ROWID, j.chat_id, " + column("handle_id") + ", " + column("is_from_me") + ", " +
        column("date") + ", " + column("error") + ", " + column("item_type") + ", " +
        column("associated_message_type") + ", " + column("date_retracted") + ", " +
        column("text") + ", " + column("attributedBody") + ", " +
        (hasAttachments_
             ? "(SELECT count(*) FROM message_attachment_join a WHERE a.message_id = m.ROWID)"
             : "0") +
        " FROM message m LEFT JOIN chat_message_join j ON j.message_id = m.ROWID"
        " ORDER BY " +
        column("date") + ", m.ROWID";
    ReadHandles();
    ReadChats();
  }

  // Every row of `message` in the database's order, with its conversation (nullptr for none)
  // and why it is left out.
  template <typename Visit>
  void EachMessage(Visit&& visit) {
    Statement total(db_.get(), "SELECT count(*) FROM message", path_);
    const std::int64_t rows = total.Step(path_) ? total.Int(0) : 0;
    Statement statement(db_.get(), columns_.sql, path_);
    std::int64_t done = 0;
    std::int64_t previous = -1;
    while (statement.Step(path_)) {
      if (++done % kProgressRows == 0 && progress_)
        progress_(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(rows));
      const std::int64_t rowId = statement.Int(MessageColumns::kRowId);
      if (rowId == previous) continue;  // a message joined to a second chat is the first's
      previous = rowId;
      visit(statement, ConversationOf(statement), WhyLeftOut(statement));
    }
    if (progress_) progress_(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(rows));
  }

  // The message's time in ms since the Unix epoch, UTC; nullopt outside the years 1970-9999.
  static std::optional<std::int64_t> TimeOf(const Statement& row) {
    const std::int64_t date = row.Int(MessageColumns::kDate);
    // Within ±1e11 seconds the product stays far inside 64 bits.
    const std::int64_t ms =
        date > kNanosecondsFrom || date < -kNanosecondsFrom ? date / 1'000'000 : date * 1000;
    if (ms < -kAppleEpochMs || ms > kLatestMs - kAppleEpochMs) return std::nullopt;
    return kAppleEpochMs + ms;
  }

  // The message's text as the transcript shows it: its text, else its attributed body; each
  // U+FFFC its next attachment's type, the others after the text. Flattened.
  std::optional<std::string> TextOf(const Statement& row, std::string& why) {
    std::string text(row.Text(MessageColumns::kText));
    if (text.empty() && !row.Blob(MessageColumns::kBody).empty()) {
      std::optional<std::string> body = AttributedBodyText(row.Blob(MessageColumns::kBody), why);
      if (!body) return std::nullopt;
      text = std::move(*body);
    }
    std::vector<std::string> attachments;
    if (row.Int(MessageColumns::kAttachments) > 0) attachments = AttachmentsOf(row);
    std::size_t next = 0;
    std::string out;
    for (std::size_t at = 0;;) {
      const std::size_t mark = text.find(kObjectReplacement, at);
      out.append(text, at, mark == std::string::npos ? std::string::npos : mark - at);
      if (mark == std::string::npos) break;
      out += next < attachments.size() ? attachments[next++] : std::string("[attachment]");
      at = mark + kObjectReplacement.size();
    }
    for (; next < attachments.size(); ++next) out += (out.empty() ? "" : "\n") + attachments[next];
    for (char& c : out)
      if (c == '\r' || c == '\n') c = ' ';
    return out;
  }

  void Fail(std::int64_t rowId, const std::string& why, std::vector<ExportProblem>& problems,
            ExportFailure::Kind kind = ExportFailure::Kind::kMessageUnreadable) {
    const std::string message = "'" + path_ + "': message " + std::to_string(rowId) + ": " + why;
    if (onFault_ == OnFault::kFail)
      throw EExportError(message, {kind, path_, 0, 0, std::to_string(rowId), why});
    problems.push_back({ExportProblem::Kind::kError, message + " (left out)"});
  }

  const std::string& Path() const { return path_; }

 private:
  void ReadHandles() {
    Statement handles(db_.get(), "SELECT ROWID, id FROM handle", path_);
    while (handles.Step(path_)) {
      const std::string key = ConversationKeyOf(handles.Text(1), region_);
      handleKeys_.emplace(handles.Int(0), key);
    }
  }

  void ReadChats() {
    const std::set<std::string> columns = db_.Columns("chat");
    const bool styled = columns.count("style") != 0;
    const bool identified = columns.count("chat_identifier") != 0;
    std::map<std::int64_t, std::vector<std::string>> members;
    if (!db_.Columns("chat_handle_join").empty()) {
      Statement joins(db_.get(), "SELECT chat_id, handle_id FROM chat_handle_join", path_);
      while (joins.Step(path_)) {
        const auto handle = handleKeys_.find(joins.Int(1));
        if (handle != handleKeys_.end()) members[joins.Int(0)].push_back(handle->second);
      }
    }
    Statement chats(db_.get(),
                    std::string("SELECT ROWID, ") + (styled ? "style" : "NULL") + ", " +
                        (identified ? "chat_identifier" : "NULL") + " FROM chat",
                    path_);
    while (chats.Step(path_)) {
      std::vector<std::string>& keys = members[chats.Int(0)];
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      ChatConversation chat;
      // Style 45 is a chat with one person, 43 a group; where the column is missing, the number
      // of handles tells.
      chat.group = chats.IsNull(1) ? keys.size() > 1 : chats.Int(1) != 45;
      if (!chat.group) {
        chat.key = !keys.empty() ? keys.front() : ConversationKeyOf(chats.Text(2), region_);
        chat.number = DisplayNumberOf(chat.key);
        chat.contactName = ContactNameOf(chat.key);
      } else {
        for (const std::string& key : keys) {
          chat.key += (chat.key.empty() ? "" : ",") + key;
          chat.number += (chat.number.empty() ? "" : ", ") + DisplayNumberOf(key);
        }
        if (chat.key.empty()) chat.key = "chat " + std::string(chats.Text(2));
      }
      if (!chat.key.empty()) chats_.emplace(chats.Int(0), std::move(chat));
    }
  }

  // A message belongs to its chat's conversation; one in no chat, to its handle's.
  const ChatConversation* ConversationOf(const Statement& row) {
    if (!row.IsNull(MessageColumns::kChat)) {
      const auto chat = chats_.find(row.Int(MessageColumns::kChat));
      if (chat != chats_.end()) return &chat->second;
    }
    const std::int64_t handle = row.Int(MessageColumns::kHandle);
    const auto key = handleKeys_.find(handle);
    if (handle == 0 || key == handleKeys_.end()) return nullptr;
    ChatConversation& alone = handleChats_[handle];
    if (alone.key.empty()) {
      alone.key = key->second;
      alone.number = DisplayNumberOf(alone.key);
      alone.contactName = ContactNameOf(alone.key);
    }
    return &alone;
  }

  std::string ContactNameOf(const std::string& key) const {
    const auto found = contactNames_.find(key);
    return found != contactNames_.end() ? found->second : std::string();
  }

  static LeftOut WhyLeftOut(const Statement& row) {
    const std::int64_t associated = row.Int(MessageColumns::kAssociated);
    if (associated >= 2000 && associated <= 3999) return LeftOut::kReaction;
    if (row.Int(MessageColumns::kItemType) != 0) return LeftOut::kEvent;
    if (row.Int(MessageColumns::kRetracted) != 0) return LeftOut::kUnsent;
    if (row.Int(MessageColumns::kFromMe) != 0 && row.Int(MessageColumns::kError) != 0)
      return LeftOut::kFailed;
    if (row.Text(MessageColumns::kText).empty() && row.Blob(MessageColumns::kBody).empty() &&
        row.Int(MessageColumns::kAttachments) == 0)
      return LeftOut::kEmpty;
    return LeftOut::kNone;
  }

  std::vector<std::string> AttachmentsOf(const Statement& row) {
    if (!attachments_)
      attachments_ = std::make_unique<Statement>(
          db_.get(),
          "SELECT a.mime_type FROM message_attachment_join j JOIN attachment a"
          " ON a.ROWID = j.attachment_id WHERE j.message_id = ? ORDER BY a.ROWID",
          path_);
    attachments_->Reset();
    attachments_->Bind(1, row.Int(MessageColumns::kRowId));
    std::vector<std::string> types;
    while (attachments_->Step(path_)) {
      const std::string_view type = attachments_->Text(0);
      types.push_back(type.empty() ? std::string("[attachment]") : "[" + std::string(type) + "]");
    }
    return types;
  }

  Database db_;
  std::string path_;
  std::string region_;
  const ParseProgress& progress_;
  OnFault onFault_;
  bool hasAttachments_ = false;
  MessageColumns columns_;
  std::unordered_map<std::int64_t, std::string> handleKeys_;
  std::unordered_map<std::string, std::string> contactNames_;  // by conversation key
  std::unordered_map<std::int64_t, ChatConversation> chats_;
  std::unordered_map<std::int64_t, ChatConversation> handleChats_;  // messages in no chat
  std::unique_ptr<Statement> attachments_;
};

void Count(LeftOut why, ExportCounts& counts) {
  switch (why) {
    case LeftOut::kNone:
      break;
    case LeftOut::kReaction:
      ++counts.reactions;
      break;
    case LeftOut::kEvent:
      ++counts.events;
      break;
    case LeftOut::kUnsent:
      ++counts.unsent;
      break;
    case LeftOut::kFailed:
      ++counts.failed;
      break;
    case LeftOut::kEmpty:
      ++counts.empty;
      break;
  }
}

void Tally(Conversation& conversation, bool sent, std::int64_t time) {
  const bool first = conversation.sent + conversation.received == 0;
  (sent ? conversation.sent : conversation.received) += 1;
  conversation.first = first ? time : std::min(conversation.first, time);
  conversation.last = first ? time : std::max(conversation.last, time);
}

}  // namespace

bool LooksLikeSqlite(std::string_view firstBytes) {
  return firstBytes.substr(0, 16) == std::string_view("SQLite format 3\0", 16);
}

bool IsMessagesDatabase(const std::string& path) {
  try {
    const Database db(DatabaseFilesAt(path));
    for (const char* table : {"message", "handle", "chat", "chat_message_join"})
      if (db.Columns(table).empty()) return false;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::string RegionOfDatabaseNumbers(const DatabaseFiles& files) {
  try {
    const Database db(files);
    std::vector<std::string> numbers;
    Statement handles(db.get(), "SELECT id FROM handle", files.name);
    while (handles.Step(files.name)) numbers.emplace_back(handles.Text(0));
    return PrevailingRegionOf(numbers);
  } catch (const Exception&) {
    return {};
  }
}

namespace {

// One row of the pass counted into the listing.
void ListRow(MessagesReader& reader, const Statement& row, const ChatConversation* chat,
             LeftOut why, ExportListing& listing,
             std::unordered_map<std::string, std::size_t>& index) {
  if (chat == nullptr) {
    ++listing.counts.otherTypes;
    return;
  }
  if (why != LeftOut::kNone) return Count(why, listing.counts);
  const std::optional<std::int64_t> time = MessagesReader::TimeOf(row);
  if (!time)
    return reader.Fail(row.Int(MessageColumns::kRowId), "its date is outside the years 1970-9999",
                       listing.problems, ExportFailure::Kind::kTimeOutOfRange);
  auto [found, added] = index.try_emplace(chat->key, listing.conversations.size());
  if (added) {
    Conversation conversation;
    conversation.key = chat->key;
    conversation.number = chat->number;
    conversation.contactName = chat->contactName;
    conversation.group = chat->group;
    listing.conversations.push_back(std::move(conversation));
  }
  Tally(listing.conversations[found->second], row.Int(MessageColumns::kFromMe) != 0, *time);
}

void SortByMessages(ExportListing& listing) {
  std::stable_sort(listing.conversations.begin(), listing.conversations.end(),
                   [](const Conversation& a, const Conversation& b) {
                     return a.sent + a.received > b.sent + b.received;
                   });
}

// One row of the conversation `read` keeps, its text decoded.
void KeepRow(MessagesReader& reader, const Statement& row, const ChatConversation& chat,
             LeftOut why, ConversationMessages& read) {
  if (why != LeftOut::kNone) return Count(why, read.counts);
  const std::int64_t rowId = row.Int(MessageColumns::kRowId);
  const std::optional<std::int64_t> time = MessagesReader::TimeOf(row);
  if (!time)
    return reader.Fail(rowId, "its date is outside the years 1970-9999", read.problems,
                       ExportFailure::Kind::kTimeOutOfRange);
  std::string textProblem;  // of a text that can't be read
  std::optional<std::string> text = reader.TextOf(row, textProblem);
  if (!text) return reader.Fail(rowId, textProblem, read.problems);
  if (text->empty()) {
    ++read.counts.empty;
    return;
  }
  const bool sent = row.Int(MessageColumns::kFromMe) != 0;
  if (read.conversation.key.empty()) {
    read.conversation.key = chat.key;
    read.conversation.number = chat.number;
    read.conversation.contactName = chat.contactName;
    read.conversation.group = chat.group;
  }
  Tally(read.conversation, sent, *time);
  ExportedMessage message;
  message.time = message.senderTime = *time;
  message.direction = sent ? Direction::kSent : Direction::kReceived;
  message.text = std::move(*text);
  message.line = static_cast<std::uint64_t>(rowId);
  read.messages.push_back(std::move(message));
}

}  // namespace

ExportListing ListMessagesDatabase(const DatabaseFiles& files, const std::string& region,
                                   const ParseProgress& progress, OnFault onFault) {
  MessagesReader reader(files, region, progress, onFault);
  ExportListing listing;
  std::unordered_map<std::string, std::size_t> index;
  reader.EachMessage([&](const Statement& row, const ChatConversation* chat, LeftOut why) {
    ListRow(reader, row, chat, why, listing, index);
  });
  SortByMessages(listing);
  return listing;
}

ConversationMessages ReadMessagesDatabaseConversation(const DatabaseFiles& files,
                                                      const std::string& key,
                                                      const std::string& region,
                                                      const ParseProgress& progress,
                                                      OnFault onFault) {
  MessagesReader reader(files, region, progress, onFault);
  ConversationMessages read;
  reader.EachMessage([&](const Statement& row, const ChatConversation* chat, LeftOut why) {
    if (chat != nullptr && chat->key == key) KeepRow(reader, row, *chat, why, read);
  });
  return read;
}

ChosenConversation ReadMessagesDatabaseChoosing(const DatabaseFiles& files, std::string_view who,
                                                const std::string& region,
                                                const ParseProgress& progress, OnFault onFault) {
  // One pass: the listing, and the messages of every conversation WHO could choose by the rules
  // of the choice (its number, its name as written or in any case; with no WHO, the first
  // conversation until a second shows), each chat asked once. The others' texts are never
  // decoded.
  MessagesReader reader(files, region, progress, onFault);
  ChosenConversation chosen;
  std::unordered_map<std::string, std::size_t> index;
  std::unordered_map<std::string, ConversationMessages> kept;
  std::unordered_map<const ChatConversation*, bool> candidates;
  std::size_t listedAlone = 0;  // conversations listed that are not groups
  bool severalConversations = false;
  reader.EachMessage([&](const Statement& row, const ChatConversation* chat, LeftOut why) {
    const std::size_t listed = index.size();
    ListRow(reader, row, chat, why, chosen.listing, index);
    if (chat == nullptr || chat->group || severalConversations) return;
    if (who.empty()) {
      // Only a listed conversation counts as a second: a chat of reactions alone lists none.
      if (index.size() > listed && ++listedAlone > 1) {
        severalConversations = true;
        kept.clear();
        return;
      }
    } else {
      auto [found, added] = candidates.try_emplace(chat, false);
      if (added) {
        Conversation alone;
        alone.key = chat->key;
        alone.contactName = chat->contactName;
        found->second =
            ChooseConversation({alone}, who, region).outcome == ConversationChoice::Outcome::kFound;
      }
      if (!found->second) return;
    }
    KeepRow(reader, row, *chat, why, kept[chat->key]);
  });
  SortByMessages(chosen.listing);
  chosen.choice = ChooseConversation(chosen.listing.conversations, who, region);
  if (chosen.choice.outcome == ConversationChoice::Outcome::kFound) {
    const auto found = kept.find(chosen.listing.conversations[chosen.choice.index].key);
    if (found != kept.end()) chosen.messages = std::move(found->second);
    // The room the vector grew into beyond its messages is given back before the run needs it.
    chosen.messages.messages.shrink_to_fit();
  }
  return chosen;
}

}  // namespace pairloom
