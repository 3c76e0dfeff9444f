// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one entry of a ZIP archive as it stands, without unpacking it to disk: the chat
// export that comes with its media, the SMS exporter's archive. libzip's headers are seen only
// in its source.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pairloom {

// "PK\3\4": a ZIP archive's first local header.
bool LooksLikeZip(std::string_view firstBytes);

class ZipArchive {
 public:
  // Throws EExportError naming the file when it is no ZIP archive or can't be read.
  explicit ZipArchive(const std::string& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<std::string>& EntryNames() const { return names_; }
  // The first entry whose name ends in `suffix` (letter case ignored) and holds no '/' past
  // `folderDepth` levels; "" when none.
  std::string FindEntry(std::string_view suffix) const;
  // The entry's bytes in pieces as they are inflated; `piece` may stop by returning false.
  // Throws EExportError naming the archive and entry when it can't be read.
  void ReadEntry(const std::string& name,
                 const std::function<bool(std::string_view piece)>& piece) const;
  std::string ReadEntryWhole(const std::string& name) const;

 private:
  std::string path_;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::vector<std::string> names_;
};

}  // namespace pairloom
