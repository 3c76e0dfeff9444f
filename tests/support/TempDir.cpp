// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TempDir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

#include "tests/support/Files.h"

namespace pairloom::testing {

// mkdtemp fills in the six X's inside the string itself, so path_ is taken from the pattern only
// after the call.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pairloom-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders a test made unreadable must be opened up again before they can be emptied.
  chmod(path_.c_str(), 0700);
  // The walk is top-down: a folder gets its permissions back before the increment that steps into
  // it. Symlinks are skipped because chmod follows them and would change a target outside this
  // folder.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

// The name may hold sub-folders: "a/b.txt" creates a first.
std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  WriteFile(file.string(), content);
  return file.string();
}

std::string TempDir::MakeFolder(const std::string& name) const {
  const auto folder = path_ / name;
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace pairloom::testing
