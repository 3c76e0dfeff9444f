// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/iphone/IphoneBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "exports/iphone/SqliteImage.h"

namespace pairloom {
namespace {

// How many entries of a folder are looked at to tell a folder of backups.
constexpr int kEntriesLookedAt = 64;
// A property list is a few KiB; one of more is no backup's.
constexpr off_t kPlistBytesAtMost = 16 << 20;
// The property lists' dates count from 2001-01-01 00:00 UTC.
constexpr std::time_t kAppleEpoch = 978307200;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string Joined(const std::string& folder, std::string_view name) {
  return folder.empty() || folder.back() == '/' ? folder + std::string(name)
                                                : folder + "/" + std::string(name);
}

bool HoldsBackup(const std::string& folder) {
  return Exists(Joined(folder, "Manifest.db")) || Exists(Joined(folder, "Manifest.mbdb"));
}

using Plist = std::unique_ptr<void, void (*)(plist_t)>;

// The property list in `path`, binary or XML; null where there is none or it can't be read.
Plist ReadPlist(const std::string& path) {
  Plist none(nullptr, plist_free);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return none;
  struct stat info;
  std::string bytes;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kPlistBytesAtMost) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
  }
  close(fd);
  if (bytes.empty()) return none;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  return Plist(root, plist_free);
}

std::optional<std::string> StringIn(plist_t dict, const char* key) {
  const plist_t node = dict == nullptr ? nullptr : plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string text = value != nullptr ? value : "";
  std::free(value);
  return text;
}

bool BoolIn(plist_t dict, const char* key) {
  const plist_t node = dict == nullptr ? nullptr : plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) return false;
  std::uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

std::string DateIn(plist_t dict, const char* key) {
  const plist_t node = dict == nullptr ? nullptr : plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATE) return {};
  std::int32_t seconds = 0, microseconds = 0;
  plist_get_date_val(node, &seconds, &microseconds);
  const std::time_t when = kAppleEpoch + seconds;
  std::tm utc{};
  if (gmtime_r(&when, &utc) == nullptr) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday);
  return text;
}

IphoneBackup BackupInfo(const std::string& folder) {
  IphoneBackup backup;
  backup.folder = folder;
  const Plist info = ReadPlist(Joined(folder, "Info.plist"));
  backup.deviceName = StringIn(info.get(), "Device Name").value_or("");
  backup.lastBackup = DateIn(info.get(), "Last Backup Date");
  const Plist manifest = ReadPlist(Joined(folder, "Manifest.plist"));
  backup.encrypted = BoolIn(manifest.get(), "IsEncrypted");
  const Plist status = ReadPlist(Joined(folder, "Status.plist"));
  if (const std::optional<std::string> state = StringIn(status.get(), "SnapshotState")) {
    backup.snapshotState = *state;
    backup.finished = *state == "finished";
  }
  return backup;
}

// The backups in the folders directly below `folder`, looking at its first entries only; none
// once an entry is a file (a folder of message files, of exports, of anything else).
std::vector<std::string> BackupsBelow(const std::string& folder) {
  std::vector<std::string> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return found;
  int looked = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++looked > kEntriesLookedAt) break;
    const std::string path = Joined(folder, name);
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    if (HoldsBackup(path)) found.push_back(path);
  }
  return found;
}

std::optional<std::string> DataIn(plist_t dict, const char* key) {
  const plist_t node = dict == nullptr ? nullptr : plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
  char* value = nullptr;
  std::uint64_t length = 0;
  plist_get_data_val(node, &value, &length);
  std::string bytes(value != nullptr ? value : "", value != nullptr ? length : 0);
  std::free(value);
  return bytes;
}

// What a file's row of Manifest.db says of it in an encrypted backup: its key, wrapped, and its
// size, from the NSKeyedArchiver property list of its `file` column (an MBFile).
struct EncryptedFileInfo {
  std::string wrappedKey;
  std::uint64_t size = kSizeUnknown;
};

// The object a keyed archive's node refers to: itself, or the one its UID names.
plist_t Dereferenced(plist_t objects, plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_UID) return node;
  std::uint64_t index = 0;
  plist_get_uid_val(node, &index);
  return index < plist_array_get_size(objects)
             ? plist_array_get_item(objects, static_cast<std::uint32_t>(index))
             : nullptr;
}

std::optional<EncryptedFileInfo> EncryptedFileInfoOf(std::string_view archived) {
  if (archived.empty() || archived.size() > kPlistBytesAtMost) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(archived.data(), static_cast<std::uint32_t>(archived.size()), &root);
  const Plist holder(root, plist_free);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const plist_t objects = plist_dict_get_item(root, "$objects");
  const plist_t top = plist_dict_get_item(root, "$top");
  if (objects == nullptr || plist_get_node_type(objects) != PLIST_ARRAY || top == nullptr ||
      plist_get_node_type(top) != PLIST_DICT)
    return std::nullopt;
  const plist_t file = Dereferenced(objects, plist_dict_get_item(top, "root"));
  if (file == nullptr || plist_get_node_type(file) != PLIST_DICT) return std::nullopt;
  EncryptedFileInfo info;
  plist_t key = Dereferenced(objects, plist_dict_get_item(file, "EncryptionKey"));
  if (key != nullptr && plist_get_node_type(key) == PLIST_DICT)
    key = plist_dict_get_item(key, "NS.data");
  if (key == nullptr || plist_get_node_type(key) != PLIST_DATA) return std::nullopt;
  char* value = nullptr;
  std::uint64_t length = 0;
  plist_get_data_val(key, &value, &length);
  info.wrappedKey.assign(value != nullptr ? value : "", value != nullptr ? length : 0);
  std::free(value);
  const plist_t size = Dereferenced(objects, plist_dict_get_item(file, "Size"));
  if (size != nullptr && plist_get_node_type(size) == PLIST_UINT) {
    std::uint64_t bytes = 0;
    plist_get_uint_val(size, &bytes);
    info.size = bytes;
  }
  return info;
}

// The backup's manifest open for lookups: Manifest.db itself, immutable, or for an encrypted
// backup decrypted into memory with the ManifestKey of Manifest.plist.
class Manifest {
 public:
  Manifest(const IphoneBackup& backup, BackupSecrets* secrets) : backup_(backup) {
    const std::string path = Joined(backup.folder, "Manifest.db");
    if (backup.encrypted) {
      const Plist manifest = ReadPlist(Joined(backup.folder, "Manifest.plist"));
      const std::optional<std::string> keybag = DataIn(manifest.get(), "BackupKeyBag");
      const std::optional<std::string> manifestKey = DataIn(manifest.get(), "ManifestKey");
      if (secrets == nullptr)
        throw EBackupPasswordNeeded(
            "'" + backup.folder + "' is an encrypted iPhone backup (" + DescribeBackup(backup) +
                "), and no password was given for it",
            {ExportFailure::Kind::kEncryptedBackup, backup.folder, 0, 0, backup.deviceName});
      if (!keybag || !manifestKey)
        throw EExportUnusable("'" + backup.folder +
                              "' is an encrypted iPhone backup whose Manifest.plist lacks its "
                              "keybag or its manifest's key; it may be from iOS 10.1 or earlier");
      keys_ = &secrets->KeysFor(backup.folder, ParseBackupKeybag(*keybag, backup.folder),
                                DescribeBackup(backup));
      secrets_ = secrets;
      const SecretBytes key = UnwrapFileKey(*manifestKey, *keys_, backup.folder);
      image_ = secrets->Decrypted(
          path, [&] { return DecryptFile(path, key, kSizeUnknown, backup.folder); });
      db_ = OpenSqliteImage(*image_, path);
      return;
    }
    const int opened = sqlite3_open_v2(ImmutableUriOf(path).c_str(), &db_,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (opened != SQLITE_OK) {
      const std::string words = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw EExportUnusable(
          "cannot read the manifest of the iPhone backup '" + backup.folder + "': " + words,
          {ExportFailure::Kind::kCannotRead, path, 0, 0, {}, words});
    }
  }
  ~Manifest() { sqlite3_close(db_); }
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  struct Stored {
    std::string path;      // where the backup keeps it
    std::string archived;  // its `file` column, for an encrypted backup
  };

  // The file of one row of Files; nullopt where the backup has none, or the manifest can't be
  // read (said by the caller as a file missing).
  std::optional<Stored> Find(const char* domain, const char* relativePath) const {
    sqlite3_stmt* statement = nullptr;
    std::optional<Stored> found;
    if (sqlite3_prepare_v2(db_,
                           backup_.encrypted
                               ? "SELECT fileID, file FROM Files WHERE domain = ?1 AND "
                                 "relativePath = ?2"
                               : "SELECT fileID, NULL FROM Files WHERE domain = ?1 AND "
                                 "relativePath = ?2",
                           -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, domain, -1, SQLITE_STATIC);
      sqlite3_bind_text(statement, 2, relativePath, -1, SQLITE_STATIC);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* id = sqlite3_column_text(statement, 0);
        const std::string fileId = id != nullptr ? reinterpret_cast<const char*>(id) : "";
        const void* blob = sqlite3_column_blob(statement, 1);
        if (fileId.size() > 2 && fileId.find('/') == std::string::npos)
          found =
              Stored{Joined(Joined(backup_.folder, fileId.substr(0, 2)), fileId),
                     blob != nullptr
                         ? std::string(static_cast<const char*>(blob),
                                       static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)))
                         : std::string()};
      }
    }
    sqlite3_finalize(statement);
    return found;
  }

  // A stored file of an encrypted backup decrypted into memory, cut to its size.
  std::shared_ptr<SecretBytes> Decrypted(const Stored& stored, const std::string& what) const {
    const std::optional<EncryptedFileInfo> info = EncryptedFileInfoOf(stored.archived);
    if (!info)
      throw EExportUnusable("the iPhone backup '" + backup_.folder + "' keeps no key for " + what);
    const SecretBytes key = UnwrapFileKey(info->wrappedKey, *keys_, backup_.folder);
    return secrets_->Decrypted(
        stored.path, [&] { return DecryptFile(stored.path, key, info->size, backup_.folder); });
  }

  // The stored file's size as the manifest gives it; kSizeUnknown where it does not.
  static std::uint64_t SizeOf(const Stored& stored) {
    const std::optional<EncryptedFileInfo> info = EncryptedFileInfoOf(stored.archived);
    return info ? info->size : kSizeUnknown;
  }

 private:
  const IphoneBackup& backup_;
  const ClassKeys* keys_ = nullptr;   // owned by the caller's secrets
  BackupSecrets* secrets_ = nullptr;  // the caller's, for an encrypted backup
  std::shared_ptr<SecretBytes> image_;
  sqlite3* db_ = nullptr;
};

// The address book's phones and e-mail addresses with the names they are filed under: first
// and last name, else the organisation.
std::vector<ContactAddress> ContactsIn(sqlite3* book) {
  std::vector<ContactAddress> contacts;
  sqlite3_stmt* statement = nullptr;
  // Property 3 is a phone number, 4 an e-mail address.
  if (sqlite3_prepare_v2(book,
                         "SELECT p.First, p.Last, p.Organization, v.value FROM ABMultiValue v "
                         "JOIN ABPerson p ON p.ROWID = v.record_id "
                         "WHERE v.property IN (3, 4) AND v.value IS NOT NULL",
                         -1, &statement, nullptr) == SQLITE_OK) {
    const auto text = [&statement](int column) {
      const auto* value = sqlite3_column_text(statement, column);
      return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string name = text(0);
      const std::string last = text(1);
      if (!last.empty()) name += (name.empty() ? "" : " ") + last;
      if (name.empty()) name = text(2);
      if (!name.empty()) contacts.push_back({text(3), std::move(name)});
    }
  }
  sqlite3_finalize(statement);
  return contacts;
}

std::vector<ContactAddress> AddressBookOf(const Manifest& manifest, const IphoneBackup& backup) {
  const std::optional<Manifest::Stored> stored =
      manifest.Find("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
  if (!stored || !Exists(stored->path)) return {};
  // Names are a help, never a need: an address book that can't be read names no one.
  try {
    if (backup.encrypted) {
      const std::shared_ptr<SecretBytes> image = manifest.Decrypted(*stored, "its address book");
      sqlite3* book = OpenSqliteImage(*image, stored->path);
      std::vector<ContactAddress> contacts = ContactsIn(book);
      sqlite3_close(book);
      return contacts;
    }
  } catch (const EExportError&) {
    return {};
  }
  sqlite3* book = nullptr;
  std::vector<ContactAddress> contacts;
  if (sqlite3_open_v2(ImmutableUriOf(stored->path).c_str(), &book,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
    contacts = ContactsIn(book);
  sqlite3_close(book);
  return contacts;
}

}  // namespace

bool LooksLikeIphoneBackup(const std::string& folder) {
  return HoldsBackup(folder) || !BackupsBelow(folder).empty();
}

std::string DescribeBackup(const IphoneBackup& backup) {
  std::string text = backup.deviceName.empty() ? std::string("an iPhone") : backup.deviceName;
  if (!backup.lastBackup.empty()) text += ", " + backup.lastBackup;
  return text;
}

IphoneBackup FindIphoneBackup(const std::string& folder) {
  std::string chosen = folder;
  if (!HoldsBackup(folder)) {
    const std::vector<std::string> below = BackupsBelow(folder);
    if (below.empty())
      throw EExportUnusable("'" + folder + "' holds no iPhone backup",
                            {ExportFailure::Kind::kHoldsNoBackup, folder});
    if (below.size() > 1) {
      std::string list;
      for (const std::string& path : below)
        list += (list.empty() ? "" : ", ") +
                ("'" + path + "' (" + DescribeBackup(BackupInfo(path)) + ")");
      ExportFailure several{ExportFailure::Kind::kSeveralBackups, folder};
      several.listed = below;
      throw EExportUnusable("'" + folder + "' holds " + std::to_string(below.size()) +
                                " iPhone backups: " + list + "; name the one to read",
                            std::move(several));
    }
    chosen = below.front();
  }
  if (!Exists(Joined(chosen, "Manifest.db")))
    throw EExportUnusable("'" + chosen +
                              "' is an iPhone backup of iOS 9 or earlier (Manifest.mbdb), which "
                              "Pairloom does not read; back the phone up anew to read it",
                          {ExportFailure::Kind::kOldBackup, chosen});
  return BackupInfo(chosen);
}

DatabaseFiles MessagesDatabaseOf(const IphoneBackup& backup, BackupSecrets* secrets) {
  const Manifest manifest(backup, secrets);
  const std::optional<Manifest::Stored> database =
      manifest.Find("HomeDomain", "Library/SMS/sms.db");
  const std::optional<Manifest::Stored> log = manifest.Find("HomeDomain", "Library/SMS/sms.db-wal");
  if (!database || !Exists(database->path))
    throw EExportUnusable(
        "the iPhone backup '" + backup.folder + "' (" + DescribeBackup(backup) +
            ") holds no Messages database",
        {ExportFailure::Kind::kNoMessagesDatabase, backup.folder, 0, 0, backup.deviceName});
  DatabaseFiles files;
  files.name = backup.folder;
  files.database = database->path;
  if (backup.encrypted) {
    files.image = manifest.Decrypted(*database, "its Messages database");
    // SQLite reads no log beside an image in memory: its committed pages are applied here.
    if (log && Exists(log->path) && Manifest::SizeOf(*log) != 0)
      ApplyWriteAheadLog(*files.image,
                         manifest.Decrypted(*log, "its Messages database's log")->View(),
                         backup.folder);
  } else if (log) {
    files.log = log->path;
  }
  files.contacts = AddressBookOf(manifest, backup);
  return files;
}

}  // namespace pairloom
