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

// One row of Manifest.db's Files: the stored file's path, or "" where the backup has none.
std::string StoredFile(sqlite3* manifest, const std::string& folder, const char* domain,
                       const char* relativePath) {
  sqlite3_stmt* statement = nullptr;
  std::string path;
  if (sqlite3_prepare_v2(manifest,
                         "SELECT fileID FROM Files WHERE domain = ?1 AND relativePath = ?2", -1,
                         &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, domain, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, relativePath, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* id = sqlite3_column_text(statement, 0);
      const std::string fileId = id != nullptr ? reinterpret_cast<const char*>(id) : "";
      if (fileId.size() > 2) path = Joined(Joined(folder, fileId.substr(0, 2)), fileId);
    }
  }
  sqlite3_finalize(statement);
  return path;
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

DatabaseFiles MessagesDatabaseOf(const IphoneBackup& backup) {
  if (backup.encrypted)
    throw EExportUnusable(
        "'" + backup.folder + "' is an encrypted iPhone backup (" + DescribeBackup(backup) +
            "), which Pairloom can't read yet; make a backup without "
            "encryption, or copy its Messages database (sms.db) out of it",
        {ExportFailure::Kind::kEncryptedBackup, backup.folder, 0, 0, backup.deviceName});
  sqlite3* manifest = nullptr;
  const int opened = sqlite3_open_v2(ImmutableUriOf(Joined(backup.folder, "Manifest.db")).c_str(),
                                     &manifest, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  DatabaseFiles files;
  if (opened == SQLITE_OK) {
    files.database = StoredFile(manifest, backup.folder, "HomeDomain", "Library/SMS/sms.db");
    files.log = StoredFile(manifest, backup.folder, "HomeDomain", "Library/SMS/sms.db-wal");
  }
  const std::string words = manifest != nullptr ? sqlite3_errmsg(manifest) : "out of memory";
  sqlite3_close(manifest);
  if (opened != SQLITE_OK)
    throw EExportUnusable(
        "cannot read the manifest of the iPhone backup '" + backup.folder + "': " + words,
        {ExportFailure::Kind::kCannotRead, Joined(backup.folder, "Manifest.db"), 0, 0, {}, words});
  if (files.database.empty() || !Exists(files.database))
    throw EExportUnusable(
        "the iPhone backup '" + backup.folder + "' (" + DescribeBackup(backup) +
            ") holds no Messages database",
        {ExportFailure::Kind::kNoMessagesDatabase, backup.folder, 0, 0, backup.deviceName});
  files.name = backup.folder;
  return files;
}

}  // namespace pairloom
