// SPDX-License-Identifier: GPL-3.0-or-later
// The one detector of what a participant's source is, by its content and never by its name:
// a folder of message files, or an export file of a kind Pairloom reads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pairloom {

class ZipArchive;

enum class SourceKind {
  kFolder,
  kSmsBackup,
  kSmsZip,  // the open SMS exporter's ZIP, read by the backup's reader
  kChatText,
  kChatTextZip,
  kChatJson,
  kMessagesDatabase,  // an iPhone's Messages database (sms.db) or a Mac's (chat.db)
  kIphoneBackup,      // a computer's backup folder of an iPhone, or a folder of such backups
  kUnrecognised
};

// Backups hold many conversations, each picked by number or contact.
inline bool IsBackupKind(SourceKind kind) {
  return kind == SourceKind::kSmsBackup || kind == SourceKind::kSmsZip ||
         kind == SourceKind::kMessagesDatabase || kind == SourceKind::kIphoneBackup;
}

// A chat's export names its two people by their author names; a phone's backup holds many
// conversations, each picked by number or contact.
inline bool IsChatKind(SourceKind kind) {
  return kind == SourceKind::kChatText || kind == SourceKind::kChatTextZip;
}

struct DetectedSource {
  SourceKind kind = SourceKind::kUnrecognised;
  // 0, or why the path could not be looked at or read (errno).
  int error = 0;
};

// Follows links as opening would. An empty file or one of no known kind is kUnrecognised.
DetectedSource DetectSource(const std::string& path);

// The exports among a folder's own files (not its message files, nor its subfolders), as
// "FOLDER/NAME", in the order listed: for saying what a folder given as an export holds. Looks
// at no more than `most` files, so a crowded folder costs little.
std::vector<std::string> ExportsInFolder(const std::string& folder, std::size_t most = 64);
// The entries of a chat's ZIP whose first bytes read as a chat exported as text (a media file
// named *.txt is none), in the archive's order; two at most, as one more tells nothing new. The
// one choice of the chat's entry, for the detector and every opener.
std::vector<std::string> ChatTextEntries(const ZipArchive& archive);
// The chat's one entry. Throws EExportUnusable naming the archive when it holds none, or naming
// both when it holds two.
std::string ChatTextEntry(const ZipArchive& archive, const std::string& path);
// The chat in a chat's ZIP, the one read of it for every opener: its entry (ChatTextEntry) read
// whole into memory of its stated size, handed to `use` with the name the chat's problems and
// messages give it, "PATH (ENTRY)". The bytes live only for the call.
void UseChatInZip(const std::string& path,
                  const std::function<void(std::string_view bytes, const std::string& name)>& use);

// "an SMS backup (XML)", for messages; the kinds it reads, for the message that refuses others.
const char* SourceKindName(SourceKind kind);
std::string KindsPairloomReads();

}  // namespace pairloom
