// SPDX-License-Identifier: GPL-3.0-or-later
// An iPhone's backup folder as a computer writes it: Manifest.db names every file by its domain
// and relative path and stores it as <first two hex digits of its fileID>/<fileID>; Info.plist
// names the device, Manifest.plist says whether the backup is encrypted, Status.plist whether it
// was finished. Backup tools write each backup into a folder named by the device's identifier,
// so a folder of such folders is taken too. The property lists are read with libplist, whose
// headers are seen only here.
#pragma once

#include <string>
#include <vector>

#include "exports/iphone/MessagesDatabase.h"

namespace pairloom {

struct IphoneBackup {
  std::string folder;
  std::string deviceName;  // Info.plist's "Device Name"; "" where it has none
  std::string lastBackup;  // its "Last Backup Date" as YYYY-MM-DD (UTC); "" where it has none
  bool encrypted = false;
  bool finished = true;       // Status.plist's snapshot state, where there is one
  std::string snapshotState;  // as Status.plist writes it
};

// Whether `folder` holds a backup (Manifest.db, or the Manifest.mbdb of iOS 9 and earlier), or
// is a folder of backups (its first entries are folders that hold one). Cheap: a folder of
// message files is told apart at its first message file.
bool LooksLikeIphoneBackup(const std::string& folder);

// The backup the user's folder names: the folder itself, or the one backup in it. A folder of
// several backups, an old Manifest.mbdb backup or a folder that is none: EExportUnusable, the
// first listing the backups by device name and date.
IphoneBackup FindIphoneBackup(const std::string& folder);

// The backup's Messages database (HomeDomain, Library/SMS/sms.db) and its log where it has
// one, with the names of its address book (HomeDomain, Library/AddressBook/
// AddressBook.sqlitedb; none where it has none or it can't be read). An encrypted backup is
// opened with the keys `secrets` unlock (no password: EBackupPasswordNeeded, a wrong one:
// EWrongBackupPassword), its manifest, messages and address book decrypted into memory only.
// One without messages, or whose messages can't be decrypted: EExportUnusable saying so.
DatabaseFiles MessagesDatabaseOf(const IphoneBackup& backup, BackupSecrets* secrets = nullptr);

// "Anna's iPhone, 2024-01-05", as messages and listings name a backup.
std::string DescribeBackup(const IphoneBackup& backup);

}  // namespace pairloom
