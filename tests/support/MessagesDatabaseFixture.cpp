// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/MessagesDatabaseFixture.h"

#include <openssl/evp.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pairloom::testing {
namespace {

constexpr std::int64_t kAppleEpochSeconds = 978307200;

// The stream's integers: one byte below 0x80, else 0x81 and two bytes or 0x82 and four.
std::string Length(std::size_t n) {
  std::string bytes;
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  const std::size_t width = n <= 0xFFFF ? 2 : 4;
  bytes += static_cast<char>(width == 2 ? 0x81 : 0x82);
  for (std::size_t i = 0; i < width; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
  return bytes;
}

std::string Named(const std::string& name) { return Length(name.size()) + name; }

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string words = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + words);
  }
}

class Insert {
 public:
  Insert(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
  }
  ~Insert() { sqlite3_finalize(statement_); }
  Insert& Int(int i, std::int64_t v) {
    sqlite3_bind_int64(statement_, i, v);
    return *this;
  }
  Insert& Text(int i, const std::string& v) {
    if (v.empty())
      sqlite3_bind_null(statement_, i);
    else
      sqlite3_bind_text(statement_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& Blob(int i, const std::string& v) {
    if (v.empty())
      sqlite3_bind_null(statement_, i);
    else
      sqlite3_bind_blob(statement_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  void Run() {
    if (sqlite3_step(statement_) != SQLITE_DONE)
      throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db_));
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void InsertMessage(sqlite3* db, const MessagesFixture& fixture, const FixtureMessage& m) {
  const MessagesSchema& schema = fixture.schema;
  std::string columns =
      "ROWID, handle_id, is_from_me, date, text, associated_message_type, "
      "item_type, error";
  std::string values = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8";
  if (schema.attributedBody) {
    columns += ", attributedBody";
    values += ", ?9";
  }
  if (schema.dateRetracted) {
    columns += ", date_retracted";
    values += ", ?10";
  }
  Insert insert(db, "INSERT INTO message (" + columns + ") VALUES (" + values + ")");
  const std::int64_t seconds = m.unixSeconds - kAppleEpochSeconds;
  const std::int64_t date = m.useRawDate         ? m.rawDate
                            : schema.nanoseconds ? seconds * 1'000'000'000
                                                 : seconds;
  insert.Int(1, m.id).Int(2, m.handle).Int(3, m.fromMe ? 1 : 0).Int(4, date).Text(5, m.text);
  insert.Int(6, m.associatedType).Int(7, m.itemType).Int(8, m.error);
  if (schema.attributedBody) insert.Blob(9, m.attributedBody);
  if (schema.dateRetracted) insert.Int(10, m.dateRetracted);
  insert.Run();
  if (m.chat != 0) {
    Insert join(db, "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?1, ?2)");
    join.Int(1, m.chat).Int(2, m.id).Run();
  }
  for (const std::int64_t attachment : m.attachments) {
    Insert join(db,
                "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?1, ?2)");
    join.Int(1, m.id).Int(2, attachment).Run();
  }
}

}  // namespace

std::string AttributedBody(const std::string& text, bool mutableString) {
  std::string blob = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84";
  blob += Named("NSAttributedString") + '\0';
  blob += "\x84\x84" + Named("NSObject") + '\0';
  blob += "\x85\x92\x84\x84\x84";
  blob += Named(mutableString ? "NSMutableString" : "NSString") + '\x01';
  blob += "\x94\x84\x01+" + Length(text.size()) + text;
  // The attributes' run that follows the string in every archive.
  blob += "\x86\x84\x02iI\x01\x01\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x01\x86\x86";
  return blob;
}

void WriteMessagesDatabase(const std::string& path, const MessagesFixture& fixture) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
  const MessagesSchema& schema = fixture.schema;
  try {
    Exec(db,
         "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, "
         "country TEXT, service TEXT NOT NULL, uncanonicalized_id TEXT)");
    Exec(db,
         std::string("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, ") +
             (schema.chatStyle ? "style INTEGER, " : "") +
             "chat_identifier TEXT, service_name TEXT, display_name TEXT)");
    Exec(db,
         "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, "
         "UNIQUE(chat_id, handle_id))");
    Exec(db,
         "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, "
         "message_date INTEGER DEFAULT 0, PRIMARY KEY (chat_id, message_id))");
    Exec(db,
         "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, "
         "filename TEXT, mime_type TEXT, transfer_name TEXT)");
    Exec(db,
         "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, "
         "UNIQUE(message_id, attachment_id))");
    Exec(db, std::string("CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid "
                         "TEXT, text TEXT, handle_id INTEGER DEFAULT 0, service TEXT, date "
                         "INTEGER, is_from_me INTEGER DEFAULT 0, error INTEGER DEFAULT 0, "
                         "item_type INTEGER DEFAULT 0, associated_message_type INTEGER DEFAULT "
                         "0, associated_message_guid TEXT, cache_has_attachments INTEGER "
                         "DEFAULT 0") +
                 (schema.attributedBody ? ", attributedBody BLOB" : "") +
                 (schema.dateRetracted ? ", date_retracted INTEGER DEFAULT 0" : "") + ")");
    for (const FixtureHandle& h : fixture.handles) {
      Insert insert(db, "INSERT INTO handle (ROWID, id, service) VALUES (?1, ?2, ?3)");
      insert.Int(1, h.id).Text(2, h.address).Text(3, h.service).Run();
    }
    for (const FixtureChat& c : fixture.chats) {
      Insert insert(db, schema.chatStyle
                            ? "INSERT INTO chat (ROWID, guid, style, chat_identifier) VALUES "
                              "(?1, ?2, ?3, ?4)"
                            : "INSERT INTO chat (ROWID, guid, chat_identifier) VALUES (?1, ?2, "
                              "?4)");
      insert.Int(1, c.id).Text(2, "chat" + std::to_string(c.id));
      if (schema.chatStyle) insert.Int(3, c.style);
      insert.Text(4, "chat" + std::to_string(c.id)).Run();
      for (const std::int64_t handle : c.handles) {
        Insert join(db, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?1, ?2)");
        join.Int(1, c.id).Int(2, handle).Run();
      }
    }
    for (const FixtureAttachment& a : fixture.attachments) {
      Insert insert(db, "INSERT INTO attachment (ROWID, guid, mime_type) VALUES (?1, ?2, ?3)");
      insert.Int(1, a.id).Text(2, "att" + std::to_string(a.id)).Text(3, a.mimeType).Run();
    }
    const std::size_t inTheLog = schema.writeAheadLog && !fixture.messages.empty()
                                     ? fixture.messages.size() - 1
                                     : fixture.messages.size();
    for (std::size_t i = 0; i < inTheLog; ++i) InsertMessage(db, fixture, fixture.messages[i]);
    if (inTheLog < fixture.messages.size()) {
      Exec(db, "PRAGMA journal_mode=WAL");
      // A live database: the last message stands only in the log, as a process that is still
      // running (here, one that ends without closing) leaves it.
      const pid_t child = fork();
      if (child == 0) {
        sqlite3* live = nullptr;
        sqlite3_open(path.c_str(), &live);
        Exec(live, "PRAGMA wal_autocheckpoint=0");
        InsertMessage(live, fixture, fixture.messages.back());
        _exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the log's writer failed");
      // Closed without a checkpoint either, so that the log stays.
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

}  // namespace pairloom::testing

namespace pairloom::testing {
namespace {

void WritePlist(const std::string& path, plist_t root) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  std::ofstream(path, std::ios::binary).write(xml, length);
  plist_to_xml_free(xml);
  plist_free(root);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The encryption's steps, forwards, by OpenSSL alone, apart from the reader's own code.
std::string Pbkdf2(const std::string& password, const std::string& salt, std::uint32_t rounds,
                   const EVP_MD* digest) {
  std::string key(32, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), Bytes(salt),
                    static_cast<int>(salt.size()), static_cast<int>(rounds), digest, 32,
                    reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

std::string Cipher(const EVP_CIPHER* cipher, const std::string& key, const std::string& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  static const unsigned char kZeroIv[16] = {};
  std::string out(plain.size() + 32, '\0');
  int written = 0, tail = 0;
  const bool wrap = cipher == EVP_aes_256_wrap();
  EVP_EncryptInit_ex(context, cipher, nullptr, Bytes(key), wrap ? nullptr : kZeroIv);
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written, Bytes(plain),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &tail);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

std::string Wrapped(const std::string& key, const std::string& with) {
  return Cipher(EVP_aes_256_wrap(), with, key);
}
// AES-256-CBC, zero IV, PKCS#7 padding: the manifest gives each file's size.
std::string Encrypted(const std::string& plain, const std::string& key) {
  return Cipher(EVP_aes_256_cbc(), key, plain);
}

std::string Tlv(const char* tag, const std::string& value) {
  std::string out(tag, 4);
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((value.size() >> shift) & 0xFF);
  return out + value;
}
std::string Number(std::uint32_t n) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  return out;
}
std::string LittleEndian(std::uint32_t n) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((n >> shift) & 0xFF);
  return out;
}

// The keys of one fixture backup: made of patterns, as their values matter to no test.
struct FixtureKeys {
  std::string classKeys[5];  // by protection class 1 to 4
  std::string manifestKey = std::string(32, '\x4D');
};

std::string Keybag(const BackupFixture& backup, const FixtureKeys& keys) {
  const std::string salt(20, '\x53'), doubleSalt(20, '\x44');
  const std::uint32_t doubleRounds = backup.doubleRounds != 0 ? backup.doubleRounds : backup.rounds;
  const std::string passcodeKey =
      backup.doubleProtection
          ? Pbkdf2(Pbkdf2(backup.password, doubleSalt, doubleRounds, EVP_sha256()), salt,
                   backup.rounds, EVP_sha1())
          : Pbkdf2(backup.password, salt, backup.rounds, EVP_sha1());
  std::string bag = Tlv("VERS", Number(3)) + Tlv("TYPE", Number(1)) +
                    Tlv("UUID", std::string(16, '\x01')) + Tlv("HMCK", std::string(40, '\x02')) +
                    Tlv("WRAP", Number(0)) + Tlv("SALT", salt) + Tlv("ITER", Number(backup.rounds));
  if (backup.doubleProtection)
    bag += Tlv("DPWT", Number(1)) + Tlv("DPIC", Number(doubleRounds)) + Tlv("DPSL", doubleSalt);
  for (std::uint32_t protectionClass = 1; protectionClass <= 4; ++protectionClass)
    bag += Tlv("UUID", std::string(16, static_cast<char>(0x10 + protectionClass))) +
           Tlv("CLAS", Number(protectionClass)) + Tlv("WRAP", Number(2)) + Tlv("KTYP", Number(0)) +
           Tlv("WPKY", Wrapped(keys.classKeys[protectionClass], passcodeKey));
  return bag;
}

// The `file` column of an encrypted backup's Manifest.db: an MBFile archived by
// NSKeyedArchiver, its key as NSData.
std::string ArchivedFile(const std::string& wrappedKey, std::uint64_t size) {
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_t file = plist_new_dict();
  plist_dict_set_item(file, "$class", plist_new_uid(3));
  plist_dict_set_item(file, "EncryptionKey", plist_new_uid(2));
  plist_dict_set_item(file, "ProtectionClass", plist_new_uint(3));
  plist_dict_set_item(file, "Size", plist_new_uint(size));
  plist_array_append_item(objects, file);
  plist_t data = plist_new_dict();
  plist_dict_set_item(data, "NS.data", plist_new_data(wrappedKey.data(), wrappedKey.size()));
  plist_dict_set_item(data, "$class", plist_new_uid(4));
  plist_array_append_item(objects, data);
  for (const char* name : {"MBFile", "NSMutableData"}) {
    plist_t named = plist_new_dict();
    plist_dict_set_item(named, "$classname", plist_new_string(name));
    plist_array_append_item(objects, named);
  }
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(1));
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(root, "$version", plist_new_uint(100000));
  plist_dict_set_item(root, "$top", top);
  plist_dict_set_item(root, "$objects", objects);
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  std::string bytes(bin, length);
  plist_to_bin_free(bin);
  plist_free(root);
  return bytes;
}

void WriteAddressBook(const std::string& path, const std::vector<FixtureContact>& contacts) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open address book");
  Exec(db,
       "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, "
       "Organization TEXT)");
  Exec(db,
       "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property "
       "INTEGER, identifier INTEGER, label INTEGER, value TEXT)");
  const auto quoted = [](const std::string& text) {
    if (text.empty()) return std::string("NULL");
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  int person = 0;
  for (const FixtureContact& contact : contacts) {
    ++person;
    Exec(db, "INSERT INTO ABPerson VALUES (" + std::to_string(person) + ", " +
                 quoted(contact.first) + ", " + quoted(contact.last) + ", " +
                 quoted(contact.organization) + ")");
    for (const auto& [property, values] : {std::pair{3, &contact.phones}, {4, &contact.emails}})
      for (const std::string& value : *values)
        Exec(db, "INSERT INTO ABMultiValue (record_id, property, identifier, value) VALUES (" +
                     std::to_string(person) + ", " + std::to_string(property) + ", 0, " +
                     quoted(value) + ")");
  }
  sqlite3_close(db);
}

}  // namespace

std::string WriteIphoneBackup(const std::string& folder, const MessagesFixture& fixture,
                              const BackupFixture& backup) {
  std::filesystem::create_directories(folder);
  const bool encrypting = !backup.password.empty();
  FixtureKeys keys;
  for (int c = 1; c <= 4; ++c) keys.classKeys[c] = std::string(32, static_cast<char>(0x60 + c));
  plist_t info = plist_new_dict();
  plist_dict_set_item(info, "Device Name", plist_new_string(backup.deviceName.c_str()));
  plist_dict_set_item(
      info, "Last Backup Date",
      plist_new_date(static_cast<std::int32_t>(backup.lastBackupUnixSeconds - kAppleEpochSeconds),
                     0));
  WritePlist(folder + "/Info.plist", info);
  plist_t manifestPlist = plist_new_dict();
  plist_dict_set_item(manifestPlist, "IsEncrypted",
                      plist_new_bool(backup.encrypted || encrypting ? 1 : 0));
  if (encrypting) {
    const std::string keybag = Keybag(backup, keys);
    plist_dict_set_item(manifestPlist, "BackupKeyBag",
                        plist_new_data(keybag.data(), keybag.size()));
    const std::string manifestKey = LittleEndian(4) + Wrapped(keys.manifestKey, keys.classKeys[4]);
    plist_dict_set_item(manifestPlist, "ManifestKey",
                        plist_new_data(manifestKey.data(), manifestKey.size()));
  }
  WritePlist(folder + "/Manifest.plist", manifestPlist);
  if (!backup.snapshotState.empty()) {
    plist_t status = plist_new_dict();
    plist_dict_set_item(status, "SnapshotState", plist_new_string(backup.snapshotState.c_str()));
    WritePlist(folder + "/Status.plist", status);
  }
  if (backup.oldManifest) {
    std::ofstream(folder + "/Manifest.mbdb", std::ios::binary) << "mbdb\x05\x00";
    return folder;
  }
  const std::string manifestPath = folder + (encrypting ? "/Manifest.plain" : "/Manifest.db");
  sqlite3* manifest = nullptr;
  if (sqlite3_open(manifestPath.c_str(), &manifest) != SQLITE_OK)
    throw std::runtime_error("open Manifest.db");
  Exec(manifest,
       "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
       "flags INTEGER, file BLOB)");
  Exec(manifest, "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)");
  // A file of the backup, its row in the manifest; encrypted with a key of its own (made from
  // its fileID) where the backup is.
  const auto store = [&](const std::string& fileId, const std::string& relativePath,
                         const std::string& plainPath) {
    std::filesystem::create_directories(folder + "/" + fileId.substr(0, 2));
    const std::string stored = folder + "/" + fileId.substr(0, 2) + "/" + fileId;
    std::string archived;
    if (encrypting) {
      const std::string plain = ReadAll(plainPath);
      const std::string fileKey = std::string(16, fileId[0]) + std::string(16, fileId[1]);
      std::ofstream(stored, std::ios::binary) << Encrypted(plain, fileKey);
      archived = ArchivedFile(LittleEndian(3) + Wrapped(fileKey, keys.classKeys[3]), plain.size());
      std::filesystem::remove(plainPath);
    } else if (plainPath != stored) {
      std::filesystem::rename(plainPath, stored);
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(manifest, "INSERT INTO Files VALUES (?1, 'HomeDomain', ?2, 1, ?3)", -1,
                       &insert, nullptr);
    sqlite3_bind_text(insert, 1, fileId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, relativePath.c_str(), -1, SQLITE_TRANSIENT);
    if (encrypting)
      sqlite3_bind_blob(insert, 3, archived.data(), static_cast<int>(archived.size()),
                        SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert into Files");
    sqlite3_finalize(insert);
  };
  // The fileID of a file is the SHA-1 of its domain, a dash and its relative path.
  if (backup.withMessages) {
    const std::string plain = folder + "/sms.plain";
    if (backup.messagesDatabase.empty())
      WriteMessagesDatabase(plain, fixture);
    else
      std::filesystem::rename(backup.messagesDatabase, plain);
    store("3d0d7e5fb2ce288813306e4d4636395e047a3d28", "Library/SMS/sms.db", plain);
    if (std::filesystem::exists(plain + "-wal"))
      store("4b1d7e5fb2ce288813306e4d4636395e047a3d29", "Library/SMS/sms.db-wal", plain + "-wal");
  }
  if (!backup.contacts.empty()) {
    const std::string plain = folder + "/book.plain";
    WriteAddressBook(plain, backup.contacts);
    store("31bb7ba8914766d4ba40d6dfb6113c8b614be442", "Library/AddressBook/AddressBook.sqlitedb",
          plain);
  }
  Exec(manifest,
       "INSERT INTO Files VALUES ('0123456789abcdef0123456789abcdef01234567', "
       "'HomeDomain', 'Library/Notes/notes.sqlite', 1, NULL)");
  sqlite3_close(manifest);
  if (encrypting) {
    std::ofstream(folder + "/Manifest.db", std::ios::binary)
        << Encrypted(ReadAll(manifestPath), keys.manifestKey);
    std::filesystem::remove(manifestPath);
  }
  return folder;
}

}  // namespace pairloom::testing
