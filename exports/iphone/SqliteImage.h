// SPDX-License-Identifier: GPL-3.0-or-later
// A database decrypted into memory, opened by SQLite where it lies (read-only, never copied,
// never on disk). Seen only in this folder, beside SQLite's own header.
#pragma once

#include <sqlite3.h>

#include <string>

#include "exports/iphone/BackupCrypto.h"

namespace pairloom {

// Opens `image` read-only in place; it must outlive the connection. A write-ahead-log image is
// marked a rollback one first (its header's bytes 18 and 19), as SQLite reads no log in memory.
// One that is no database: EExportUnusable naming `name`.
sqlite3* OpenSqliteImage(SecretBytes& image, const std::string& name);

// The committed frames of a write-ahead log (`log`, as SQLite writes one beside its database)
// applied to `image`, as a checkpoint would: each frame's page written in place, the database's
// size the last commit's. Frames are taken while their salts and running checksum hold, as
// SQLite itself takes them; a log of no valid frame changes nothing. A log of another page size
// than the image's: EExportUnusable naming `name`.
void ApplyWriteAheadLog(SecretBytes& image, std::string_view log, const std::string& name);

}  // namespace pairloom
