// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one entry of a ZIP archive as it stands, without unpacking it to disk: the chat
// export that comes with its media, the SMS exporter's archive. libzip's headers are seen only
// in its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pairloom {

// "PK\3\4": a ZIP archive's first local header.
bool LooksLikeZip(std::string_view firstBytes);

// An entry that expands beyond the bound at more than kBombRatio times its compressed size is
// refused as a likely decompression bomb, before it takes the memory or the time. The bound is a
// program's choice (the console merger's --max-size), set once before any archive is read; the
// window keeps the default.
inline constexpr std::uint64_t kDefaultLargestExpansion = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kBombRatio = 1000;
void SetLargestZipExpansion(std::uint64_t bytes);
std::uint64_t LargestZipExpansion();

// An entry's bytes in memory of their own, an anonymous mapping the size of the entry: it takes
// what the entry holds and no more, and goes back to the system whole when dropped.
class ZipEntryBytes {
 public:
  ZipEntryBytes() = default;
  ZipEntryBytes(ZipEntryBytes&& other) noexcept;
  ZipEntryBytes& operator=(ZipEntryBytes&& other) noexcept;
  ~ZipEntryBytes();
  std::string_view Bytes() const { return {static_cast<const char*>(address_), size_}; }

 private:
  friend class ZipArchive;
  void* address_ = nullptr;
  std::size_t size_ = 0;    // the bytes read
  std::size_t mapped_ = 0;  // the mapping's length
};

class ZipArchive {
 public:
  // Throws EExportError naming the file when it is no ZIP archive or can't be read.
  explicit ZipArchive(const std::string& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<std::string>& EntryNames() const { return names_; }
  // The first entry whose name ends in `suffix` (letter case ignored); "" when none.
  std::string FindEntry(std::string_view suffix) const;
  // The entry's bytes in pieces as they are inflated; `piece` may stop by returning false.
  // Throws EExportError naming the archive and entry when it can't be read, EExportUnusable when
  // it expands past the bound.
  void ReadEntry(const std::string& name,
                 const std::function<bool(std::string_view piece)>& piece) const;
  // At most the entry's first `most` bytes, the bound aside: enough to tell what it holds.
  std::string ReadEntryHead(const std::string& name, std::size_t most) const;
  // The entry whole, in memory the size its header states. Throws EExportUnusable when it
  // expands past the bound or is larger than the memory available, EExportError when it can't
  // be read or holds more than it states.
  ZipEntryBytes ReadEntryInMemory(const std::string& name) const;

  // One entry read piece by piece on demand. Borrows the archive.
  class EntryReader {
   public:
    EntryReader(const ZipArchive& archive, const std::string& name);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    // Up to `most` bytes; 0 at the end. Throws EExportError naming the archive and entry.
    std::size_t Read(char* into, std::size_t most);
    // The entry's size unpacked, for progress.
    std::uint64_t Size() const { return size_; }
    std::uint64_t Done() const { return done_; }

   private:
    const ZipArchive& archive_;
    std::string name_;
    void* file_ = nullptr;  // zip_file_t, kept out of this header
    std::uint64_t size_ = 0;
    std::uint64_t compressed_ = 0;
    std::uint64_t done_ = 0;
  };

 private:
  struct EntrySizes {
    std::uint64_t size = 0, compressed = 0;
  };
  // What the entry's header states; zeros where it states nothing. Throws EExportUnusable when
  // the stated size is past the bound.
  EntrySizes SizesOf(const std::string& name) const;
  // Throws EExportUnusable when `expanded` bytes of an entry of `compressed` bytes are past the
  // bound: a header may state less than the entry holds, so every read counts as it goes.
  void RefuseBomb(const std::string& name, std::uint64_t expanded, std::uint64_t compressed) const;
  [[noreturn]] void FailReading(const std::string& name, const std::string& words) const;

  std::string path_;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::vector<std::string> names_;
};

}  // namespace pairloom
