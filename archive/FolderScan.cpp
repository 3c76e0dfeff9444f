#include "archive/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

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

// d_type is only a hint: unknown kinds and links are asked of the file system, following links,
// so that a link to a directory counts as a directory and a dangling link does not.
bool IsDirectoryEntry(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
  struct stat info;
  if (fstatat(dirfd(dir), entry.d_name, &info, 0) != 0) return false;
  return S_ISDIR(info.st_mode);
}

std::string Lowered(const std::string& s) {
  std::string result = s;
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool IsRegularShape(const std::string& name) {
  if (name.size() != 16) return false;
  for (int i = 0; i < 12; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

std::string SearchPattern(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder + "*.txt";
  return folder + "/*.txt";
}

bool NameLess(const std::string& a, const std::string& b) {
  // Twelve digits collate as their values in every locale, so only ties need the locale.
  if (IsRegularShape(a) && IsRegularShape(b)) {
    const int digits = std::memcmp(a.data(), b.data(), 12);
    if (digits != 0) return digits < 0;
  }
  return std::strcoll(Lowered(a).c_str(), Lowered(b).c_str()) < 0;
}

bool HasTextFiles(const std::string& folder) {
  struct stat info;
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  const Directory dir(folder);
  if (dir.get() == nullptr) return false;
  while (const dirent* entry = readdir(dir.get()))
    if (MatchesTextPattern(entry->d_name)) return true;
  return false;
}

namespace {

// Calls add(name) for every message file of the folder, in the order readdir delivers them.
template <class Add>
void EnumerateMessageFiles(const std::string& folder, Add add) {
  const Directory dir(folder);
  if (dir.get() == nullptr) return;
  // readdir ends both at the end and on a failure; the names gathered so far stay either way.
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (!MatchesTextPattern(name) || !IsMessageFileName(name)) continue;
    if (IsDirectoryEntry(dir.get(), *entry)) continue;
    add(name);
  }
}

}  // namespace

void ForEachTextEntry(const std::string& folder,
                      const std::function<void(const char* name, bool isDirectory)>& visit) {
  const Directory dir(folder);
  if (dir.get() == nullptr) return;
  while (const dirent* entry = readdir(dir.get()))
    if (MatchesTextPattern(entry->d_name))
      visit(entry->d_name, IsDirectoryEntry(dir.get(), *entry));
}

void CollectMessageFiles(const std::string& folder, NameList& list) {
  list.clear();
  EnumerateMessageFiles(folder, [&list](const char* name) { list.emplace_back(name); });
  std::sort(list.begin(), list.end(), NameLess);
}

void MessageNameList::Append(std::string_view name) {
  std::array<char, kNameLength> record;
  std::memcpy(record.data(), name.data(), kNameLength);
  names_.push_back(record);
}

void MessageNameList::Sort() {
  using Record = std::array<char, kNameLength>;
  // NameLess itself for message file names: the twelve digits decide, the locale only on ties.
  std::sort(names_.begin(), names_.end(), [](const Record& a, const Record& b) {
    const int digits = std::memcmp(a.data(), b.data(), 12);
    if (digits != 0) return digits < 0;
    return NameLess(std::string(a.data(), kNameLength), std::string(b.data(), kNameLength));
  });
}

void CollectMessageFiles(const std::string& folder, MessageNameList& list) {
  list.clear();
  EnumerateMessageFiles(folder, [&list](const char* name) { list.Append(name); });
  list.Sort();
}

}  // namespace pairloom
