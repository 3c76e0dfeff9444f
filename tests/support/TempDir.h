// SPDX-License-Identifier: GPL-3.0-or-later
// The one temporary-folder fixture of the tests: a fresh real folder, emptied and removed with
// whatever a test left in it (read-only folders included) when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace pairloom::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // With the final '/', as a participant's folder reads.
  std::string Folder() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  // Create the sub-folders on the way; return the full path.
  std::string Write(const std::string& name, const std::string& content) const;
  std::string MakeFolder(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace pairloom::testing
