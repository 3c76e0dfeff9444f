// SPDX-License-Identifier: GPL-3.0-or-later
// An iPhone's Messages database (sms.db; a Mac's chat.db keeps the same schema), read with
// SQLite by column name, so that older and newer versions read alike: its conversations, or one
// conversation's messages as the phone's owner saw them. The database is opened read-only and
// immutable, and nothing is ever written beside the user's file; one with a write-ahead log
// beside it is read from a private copy of both, so that the log's messages are not lost.
// SQLite's headers are seen only in this folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exports/Export.h"
#include "exports/iphone/BackupCrypto.h"
#include "exports/smsbackup/SmsBackup.h"

namespace pairloom {

// A phone number or e-mail address of the address book, with the name it is filed under.
struct ContactAddress {
  std::string address;
  std::string name;
};

// Where a database is: the file SQLite reads, its write-ahead log where the log is no file named
// beside it (as in a backup, where every file is named by a hash), and the name messages use.
struct DatabaseFiles {
  std::string database;
  std::string log;   // its write-ahead log, read where it is a file of any bytes; "" for none
  std::string name;  // the source the user gave: the database, or the backup folder holding it
  // An encrypted backup's database, decrypted into memory and read there instead of `database`
  // (its log already applied); shared by the reads of one opening, wiped when the last goes.
  std::shared_ptr<SecretBytes> image;
  // The backup's address book, by which conversations are named; empty for a bare database.
  std::vector<ContactAddress> contacts;
};
inline DatabaseFiles DatabaseFilesAt(const std::string& path) {
  DatabaseFiles files;
  files.database = path;
  files.log = path + "-wal";
  files.name = path;
  return files;
}

// The URI by which SQLite opens `path` read-only and immutable: nothing is written beside it.
std::string ImmutableUriOf(const std::string& path);

// By content: an SQLite database ("SQLite format 3").
bool LooksLikeSqlite(std::string_view firstBytes);
// Whether the database at `path` holds the Messages tables (message, handle, chat and the join
// of chats and messages). False for any other database and for what can't be opened.
bool IsMessagesDatabase(const std::string& path);

// The region most international numbers among the database's handles belong to, as for an SMS
// backup; "" when none is international or the database can't be read.
std::string RegionOfDatabaseNumbers(const DatabaseFiles& files);

// Every conversation: a one-to-one chat is its handle's (a number in international form, an
// e-mail address as written), and one person's chats over several services on one number are
// one conversation; a chat of several handles is a group, listed and never merged.
ExportListing ListMessagesDatabase(const DatabaseFiles& files, const std::string& region,
                                   const ParseProgress& progress = {},
                                   OnFault onFault = OnFault::kFail);

// One conversation's messages by key, oldest first as the database orders them.
ConversationMessages ReadMessagesDatabaseConversation(const DatabaseFiles& files,
                                                      const std::string& key,
                                                      const std::string& region,
                                                      const ParseProgress& progress = {},
                                                      OnFault onFault = OnFault::kFail);

// The listing, the choice of WHO in it (as ChooseConversation makes it) and, when that finds
// one, its messages.
ChosenConversation ReadMessagesDatabaseChoosing(const DatabaseFiles& files, std::string_view who,
                                                const std::string& region,
                                                const ParseProgress& progress = {},
                                                OnFault onFault = OnFault::kFail);

}  // namespace pairloom
