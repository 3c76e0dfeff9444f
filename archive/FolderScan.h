// The look into a participant's folder: the quick test that it holds anything named *.txt, and
// the sorted list of its message files. Neither reports a failure.
#pragma once

#include <string>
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

// The Name list order: the locale's string comparison with letter case ignored.
bool NameLess(const std::string& a, const std::string& b);

}  // namespace pairloom
