// SPDX-License-Identifier: GPL-3.0-or-later
// The look into a participant's folder: one enumeration of its entries named *.txt, the quick
// test that it holds any, and the sorted list of its message files.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pairloom {

// The message files of a folder, bare names ascending by the locale's case-insensitive
// comparison. Every message file name is exactly 16 bytes (the valid-name rule), so the names
// lie back to back without a string object and a heap block each: a long run holds them
// cheaply.
class MessageNameList {
 public:
  static constexpr std::size_t kNameLength = 16;
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  std::string_view operator[](std::size_t i) const { return {names_[i].data(), kNameLength}; }
  void clear() { names_.clear(); }
  // `name` must be a message file name.
  void Append(std::string_view name);
  // Sorts with NameLess.
  void Sort();

 private:
  std::vector<std::array<char, kNameLength>> names_;
};

// One entry of a folder met by ForEachTextEntry; valid only during the visit.
class TextEntry {
 public:
  TextEntry(int folderFd, const char* name, unsigned char type, ino_t inode = 0)
      : folderFd_(folderFd), name_(name), type_(type), inode_(inode) {}
  const char* Name() const { return name_; }
  // Whether the scan counts the entry as a directory: a link is followed, so that a link to a
  // directory is one and a dangling link is not. Asks the file system only when the listing
  // does not tell.
  bool IsDirectory() const;
  // Whether the entry, links followed, is `file` (device and inode). Asks the file system only
  // for a link, an unknown kind, or an entry whose listed inode is the file's.
  bool LeadsTo(const struct stat& file) const;

 private:
  int folderFd_;
  const char* name_;
  unsigned char type_;
  ino_t inode_;  // as the listing gives it; 0 when unknown
};

enum class EntryKind { kMessageFile, kFolder, kOtherName };

// The scan's rule for an entry named *.txt: a directory is passed over, and so is a name that
// fails the valid-name rule.
EntryKind KindOf(const TextEntry& entry);

enum class Visit { kGoOn, kStop };

// The one enumeration: visits every entry directly in the folder whose name ends in ".txt"
// (letter case ignored, any kind of entry), in the order the file system gives them, until the
// visitor says kStop. An empty path names the current directory. Returns 0, or the error
// number when the folder cannot be listed or its listing broke off (the entries visited so far
// stay visited).
int ForEachTextEntry(const std::string& folder,
                     const std::function<Visit(const TextEntry&)>& visit);

// True when the folder exists and any entry directly in it (of any kind) ends in ".txt",
// letter case ignored. Stops at the first such entry. An empty path gives false.
bool HasTextFiles(const std::string& folder);

// Replaces the list by the folder's message files (KindOf gives kMessageFile), sorted. A folder
// that cannot be listed leaves the list empty, and the failure is only told by the result: 0, or
// the error number as ForEachTextEntry gives it.
int CollectMessageFiles(const std::string& folder, MessageNameList& list);

// The Name list order: the locale's string comparison with letter case ignored.
bool NameLess(std::string_view a, std::string_view b);

}  // namespace pairloom
