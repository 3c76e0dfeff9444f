// The look into a participant's folder: the quick test that it holds anything named *.txt, and
// the sorted list of its message files. Neither reports a failure.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pairloom {

// Bare file names, ascending by the locale's case-insensitive comparison.
using NameList = std::vector<std::string>;

// The folder path, a '/' unless it is empty or already ends with one, then "*.txt".
std::string SearchPattern(const std::string& folder);

// True when the folder exists and any entry directly in it (of any kind) ends in ".txt",
// letter case ignored. Stops at the first such entry.
bool HasTextFiles(const std::string& folder);

// Replaces the list by the folder's message files: entries ending in ".txt" that are not
// directories (a link to a directory counts as one) and obey the valid-name rule, sorted.
// An empty folder path names the current directory.
void CollectMessageFiles(const std::string& folder, NameList& list);

// A name list of message files only, held compactly for long runs: every message file name is
// exactly 16 bytes (the valid-name rule), so the names lie back to back without a string object
// and a heap block each. Same names and same order as the NameList of the same folder.
class MessageNameList {
 public:
  static constexpr std::size_t kNameLength = 16;
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  std::string_view operator[](std::size_t i) const { return {names_[i].data(), kNameLength}; }
  void clear() { names_.clear(); }
  // `name` must be a message file name.
  void Append(std::string_view name);
  // Sorts with the NameList order.
  void Sort();

 private:
  std::vector<std::array<char, kNameLength>> names_;
};

void CollectMessageFiles(const std::string& folder, MessageNameList& list);

// Visits every entry directly in the folder whose name ends in ".txt" (letter case ignored), in
// the order the file system gives them, saying whether the scan counts it as a directory (a
// link is followed). For listings of what the scan passes over; an unreadable folder has none.
void ForEachTextEntry(const std::string& folder,
                      const std::function<void(const char* name, bool isDirectory)>& visit);

// The Name list order: the locale's string comparison with letter case ignored.
bool NameLess(const std::string& a, const std::string& b);

}  // namespace pairloom
