// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/SourceKind.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <string_view>

#include "exports/ZipArchive.h"
#include "exports/chatjson/ChatJson.h"
#include "exports/chattext/ChatText.h"
#include "exports/iphone/IphoneBackup.h"
#include "exports/iphone/MessagesDatabase.h"
#include "exports/smsbackup/SmsBackup.h"
#include "exports/smszip/NdjsonRecords.h"

namespace pairloom {
namespace {

// Enough for an XML declaration, a byte-order mark, comments and the root's start tag.
constexpr std::size_t kHeadBytes = 4096;

// A message file's name, which no export ever is: twelve digits and ".txt" in any case.
bool IsMessageFileNameLike(std::string_view name) {
  if (name.size() != 16) return false;
  for (std::size_t i = 0; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string extension(name.substr(12));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".txt";
}

}  // namespace

std::vector<std::string> ChatTextEntries(const ZipArchive& archive) {
  constexpr std::string_view kSuffix = ".txt";
  std::vector<std::string> found;
  for (const std::string& name : archive.EntryNames()) {
    if (name.size() < kSuffix.size() || strncasecmp(name.c_str() + name.size() - kSuffix.size(),
                                                    kSuffix.data(), kSuffix.size()) != 0)
      continue;
    std::string head;
    try {
      head = archive.ReadEntryHead(name, kHeadBytes);
    } catch (const Exception&) {
      continue;  // an entry that can't be read is no chat the archive offers
    }
    if (!LooksLikeChatText(head)) continue;
    found.push_back(name);
    if (found.size() == 2) break;
  }
  return found;
}

std::string ChatTextEntry(const ZipArchive& archive, const std::string& path) {
  const std::vector<std::string> entries = ChatTextEntries(archive);
  if (entries.empty())
    throw EExportUnusable(path + ": holds no chat exported as text (no entry that reads as one)",
                          {ExportFailure::Kind::kNoChatEntry, path});
  if (entries.size() > 1)
    throw EExportUnusable(path + ": holds two chats exported as text, " + entries[0] + " and " +
                              entries[1] +
                              ", and can't tell which to merge; unpack the one to merge",
                          {ExportFailure::Kind::kTwoChats, path, 0, 0, entries[0], entries[1]});
  return entries.front();
}

void UseChatInZip(const std::string& path,
                  const std::function<void(std::string_view bytes, const std::string& name)>& use) {
  const ZipArchive archive(path);
  const std::string entry = ChatTextEntry(archive, path);
  const ZipEntryBytes bytes = archive.ReadEntryInMemory(entry);
  use(bytes.Bytes(), path + " (" + entry + ")");
}

DetectedSource DetectSource(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {SourceKind::kUnrecognised, errno};
  if (S_ISDIR(info.st_mode))
    return {LooksLikeIphoneBackup(path) ? SourceKind::kIphoneBackup : SourceKind::kFolder, 0};
  // O_NONBLOCK: a FIFO or device given by mistake must not hang the program here.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {SourceKind::kUnrecognised, errno};
  std::string head(kHeadBytes, '\0');
  ssize_t got = -1;
  if (S_ISREG(info.st_mode)) {
    do {
      got = pread(fd, head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
  }
  const int error = got < 0 && S_ISREG(info.st_mode) ? errno : 0;
  close(fd);
  if (error != 0) return {SourceKind::kUnrecognised, error};
  if (got <= 0) return {SourceKind::kUnrecognised, 0};
  head.resize(static_cast<std::size_t>(got));
  if (LooksLikeSmsBackup(head)) return {SourceKind::kSmsBackup, 0};
  if (LooksLikeSqlite(head))
    return {IsMessagesDatabase(path) ? SourceKind::kMessagesDatabase : SourceKind::kUnrecognised,
            0};
  if (LooksLikeChatText(head)) return {SourceKind::kChatText, 0};
  if (LooksLikeJsonExport(head)) return {SourceKind::kChatJson, 0};
  if (LooksLikeZip(head)) {
    try {
      const ZipArchive archive(path);
      if (!archive.FindEntry(kSmsNdjsonEntry).empty()) return {SourceKind::kSmsZip, 0};
      if (!ChatTextEntries(archive).empty()) return {SourceKind::kChatTextZip, 0};
    } catch (const Exception&) {
      // A broken archive is of no kind Pairloom reads.
    }
  }
  return {SourceKind::kUnrecognised, 0};
}

std::vector<std::string> ExportsInFolder(const std::string& folder, std::size_t most) {
  std::vector<std::string> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return found;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::size_t looked = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || IsMessageFileNameLike(name)) continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    if (looked++ == most) break;
    const std::string path = prefix + std::string(name);
    const SourceKind kind = DetectSource(path).kind;
    if (kind != SourceKind::kFolder && kind != SourceKind::kUnrecognised) found.push_back(path);
  }
  return found;
}

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kFolder:
      return "a folder of message files";
    case SourceKind::kSmsBackup:
      return "an SMS backup (XML)";
    case SourceKind::kSmsZip:
      return "an SMS export (a ZIP archive of messages.ndjson)";
    case SourceKind::kChatText:
      return "a chat exported as text";
    case SourceKind::kChatTextZip:
      return "a chat exported as text, in a ZIP archive with its media";
    case SourceKind::kChatJson:
      return "a messenger's JSON export";
    case SourceKind::kMessagesDatabase:
      return "an iPhone's Messages database (SQLite)";
    case SourceKind::kIphoneBackup:
      return "an iPhone's backup folder";
    case SourceKind::kUnrecognised:
      break;
  }
  return "a file of no kind Pairloom reads";
}

std::string KindsPairloomReads() {
  return "a folder of message files named YYYYMMDDHHNN.txt, a phone's SMS backup (XML, root "
         "<smses>, or a ZIP of messages.ndjson), a chat exported as text (.txt, or the .zip that "
         "holds it), a messenger's JSON export (result.json), an iPhone's Messages database "
         "(sms.db), or an iPhone's backup folder";
}

}  // namespace pairloom
