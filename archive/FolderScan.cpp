// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "archive/MessageFile.h"

namespace pairloom {
namespace {

bool MatchesTextPattern(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".txt") == 0;
}

class Directory {
 public:
  explicit Directory(const std::string& path) : dir_(opendir(path.empty() ? "." : path.c_str())) {}
  ~Directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

std::string Lowered(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool StartsWithTwelveDigits(std::string_view name) {
  if (name.size() < 12) return false;
  for (int i = 0; i < 12; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

bool LocaleLess(std::string_view a, std::string_view b) {
  return std::strcoll(Lowered(a).c_str(), Lowered(b).c_str()) < 0;
}

// NameLess for two names that are 16 long and begin with twelve digits, as every message file
// name does: twelve digits collate as their values in every locale, so only ties need it.
bool MessageNameLess(std::string_view a, std::string_view b) {
  const int digits = std::memcmp(a.data(), b.data(), 12);
  if (digits != 0) return digits < 0;
  return LocaleLess(a, b);
}

}  // namespace

bool NameLess(std::string_view a, std::string_view b) {
  if (a.size() == 16 && b.size() == 16 && StartsWithTwelveDigits(a) && StartsWithTwelveDigits(b))
    return MessageNameLess(a, b);
  return LocaleLess(a, b);
}

bool TextEntry::IsDirectory() const {
  // d_type is only a hint: unknown kinds and links are asked of the file system.
  if (type_ == DT_DIR) return true;
  if (type_ != DT_UNKNOWN && type_ != DT_LNK) return false;
  struct stat info;
  if (fstatat(folderFd_, name_, &info, 0) != 0) return false;
  return S_ISDIR(info.st_mode);
}

bool TextEntry::LeadsTo(const struct stat& file) const {
  if (type_ != DT_UNKNOWN && type_ != DT_LNK && inode_ != 0 && inode_ != file.st_ino) return false;
  struct stat info;
  return fstatat(folderFd_, name_, &info, 0) == 0 && info.st_dev == file.st_dev &&
         info.st_ino == file.st_ino;
}

EntryKind KindOf(const TextEntry& entry) {
  if (entry.IsDirectory()) return EntryKind::kFolder;
  return IsMessageFileName(entry.Name()) ? EntryKind::kMessageFile : EntryKind::kOtherName;
}

int ForEachTextEntry(const std::string& folder,
                     const std::function<Visit(const TextEntry&)>& visit) {
  const Directory dir(folder);
  if (dir.get() == nullptr) return errno;
  const int fd = dirfd(dir.get());
  for (;;) {
    // readdir ends both at the end and on a failure; only errno tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) return errno;
    if (!MatchesTextPattern(entry->d_name)) continue;
    if (visit(TextEntry(fd, entry->d_name, entry->d_type, entry->d_ino)) == Visit::kStop) return 0;
  }
}

bool HasTextFiles(const std::string& folder) {
  struct stat info;
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  bool found = false;
  ForEachTextEntry(folder, [&found](const TextEntry&) {
    found = true;
    return Visit::kStop;
  });
  return found;
}

void MessageNameList::Append(std::string_view name) {
  std::array<char, kNameLength> record;
  std::memcpy(record.data(), name.data(), kNameLength);
  names_.push_back(record);
}

namespace {

// The first `count` bytes of a name as a big-endian number: numbers so made compare as memcmp
// compares the bytes.
template <class Number>
Number BigEndianAt(const char* bytes, int count) {
  Number value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

void MessageNameList::Sort() {
  // The twelve digits, held as two numbers beside the record's place, decide nearly every
  // comparison in one step, and 16-byte keys move as two words: sorting the records themselves
  // compared them through memcmp and swapped them byte by byte, the most of a large folder's
  // listing after the kernel's. Ties go to NameLess, then to the order met, as a stable sort.
  struct Key {
    std::uint64_t digits;  // the first eight
    std::uint32_t more;    // the next four
    std::uint32_t place;
  };
  if (names_.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("too many message names to sort");
  std::vector<Key> keys;
  keys.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i)
    keys.push_back({BigEndianAt<std::uint64_t>(names_[i].data(), 8),
                    BigEndianAt<std::uint32_t>(names_[i].data() + 8, 4),
                    static_cast<std::uint32_t>(i)});
  std::sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
    if (a.digits != b.digits) return a.digits < b.digits;
    if (a.more != b.more) return a.more < b.more;
    const std::string_view x = (*this)[a.place];
    const std::string_view y = (*this)[b.place];
    if (LocaleLess(x, y)) return true;
    if (LocaleLess(y, x)) return false;
    return a.place < b.place;
  });
  std::vector<std::array<char, kNameLength>> sorted;
  sorted.reserve(names_.size());
  for (const Key& key : keys) sorted.push_back(names_[key.place]);
  names_.swap(sorted);
}

int CollectMessageFiles(const std::string& folder, MessageNameList& list) {
  list.clear();
  const int error = ForEachTextEntry(folder, [&list](const TextEntry& entry) {
    if (KindOf(entry) == EntryKind::kMessageFile) list.Append(entry.Name());
    return Visit::kGoOn;
  });
  list.Sort();
  return error;
}

}  // namespace pairloom
