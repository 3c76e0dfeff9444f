// SPDX-License-Identifier: GPL-3.0-or-later
// Small Messages databases of an iPhone built for the tests with SQLite, in the schema's shapes
// of several system versions, and attributed bodies archived as typedstreams by their layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pairloom::testing {

// The typedstream of an attributed string whose string is `text`, as the phone archives it;
// `mutableString` names its class NSMutableString.
std::string AttributedBody(const std::string& text, bool mutableString = false);

// Which columns the database's version has.
struct MessagesSchema {
  bool attributedBody = true;  // from iOS 14 on
  bool dateRetracted = true;   // from iOS 16 on
  bool chatStyle = true;
  bool nanoseconds = true;     // dates in ns (iOS 11 on), else in seconds
  bool writeAheadLog = false;  // leaves the last rows in an uncheckpointed -wal beside it
};

struct FixtureHandle {
  std::int64_t id;
  std::string address;  // "+79123456789", "anna@example.com"
  std::string service = "SMS";
};

struct FixtureChat {
  std::int64_t id;
  std::vector<std::int64_t> handles;
  int style = 45;  // 45 one-to-one, 43 a group
};

struct FixtureAttachment {
  std::int64_t id;
  std::string mimeType;  // empty: NULL
};

struct FixtureMessage {
  std::int64_t id;
  std::int64_t chat = 0;  // 0: in no chat
  std::int64_t handle = 0;
  bool fromMe = false;
  std::int64_t unixSeconds = 0;  // converted to the schema's unit; `rawDate` when set
  std::string text{};            // empty: NULL
  std::string attributedBody{};  // empty: NULL
  std::vector<std::int64_t> attachments{};
  int associatedType = 0;
  int itemType = 0;
  std::int64_t dateRetracted = 0;
  int error = 0;
  bool useRawDate = false;
  std::int64_t rawDate = 0;
};

struct MessagesFixture {
  MessagesSchema schema;
  std::vector<FixtureHandle> handles;
  std::vector<FixtureChat> chats;
  std::vector<FixtureAttachment> attachments;
  std::vector<FixtureMessage> messages;
};

// Writes the database at `path`; throws std::runtime_error on any SQLite failure.
void WriteMessagesDatabase(const std::string& path, const MessagesFixture& fixture);

// A person of the backup's address book, with the phones and e-mail addresses filed under them.
struct FixtureContact {
  std::string first, last, organization;
  std::vector<std::string> phones;
  std::vector<std::string> emails;
};

// An iPhone's backup folder as a computer writes it, holding the messages of `fixture`.
struct BackupFixture {
  std::string deviceName = "Anna's iPhone";
  std::int64_t lastBackupUnixSeconds = 1704457800;  // 2024-01-05 12:30 UTC
  bool encrypted = false;  // said in Manifest.plist (the files are not encrypted unless `password`)
  std::string snapshotState = "finished";  // "" writes no Status.plist
  bool oldManifest = false;                // Manifest.mbdb, as iOS 9 and earlier wrote, instead
  bool withMessages = true;
  std::vector<FixtureContact> contacts{};  // the address book, written where there is one
  // Encrypted for real, by the documented steps run forwards, with few rounds so that the
  // fixture takes milliseconds: the keybag, the class keys wrapped with the passcode key, the
  // manifest and every file encrypted with keys of their own.
  std::string password{};
  bool doubleProtection = true;    // the keybag's DPSL/DPIC, as from iOS 10.2 on
  std::uint32_t rounds = 8;        // ITER, and DPIC unless `doubleRounds`
  std::uint32_t doubleRounds = 0;  // DPIC, where not 0 (a real backup's: ten million)
  bool messagesLog = false;        // also a non-empty sms.db-wal in the manifest
  // With `fixture.schema.writeAheadLog`, the database's log is backed up beside it (sms.db-wal).
  // A Messages database already written (a benchmark's), moved into the backup instead of one
  // written from the fixture's messages; "" for none.
  std::string messagesDatabase{};
};
// Returns the folder; its parent folder is made as needed.
std::string WriteIphoneBackup(const std::string& folder, const MessagesFixture& fixture,
                              const BackupFixture& backup = {});

}  // namespace pairloom::testing
