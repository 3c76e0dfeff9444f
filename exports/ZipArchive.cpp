// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/ZipArchive.h"

#include <strings.h>
#include <sys/mman.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/OsServices.h"
#include "exports/Export.h"

namespace pairloom {
namespace {

std::atomic<std::uint64_t> g_largestExpansion{kDefaultLargestExpansion};

// "1 GiB", "300 MiB", "12345 bytes": a bound as the user would write it back with --max-size.
std::string SizeInWords(std::uint64_t bytes) {
  static const char* const kUnits[] = {"GiB", "MiB", "KiB"};
  for (int shift = 30, unit = 0; shift >= 10; shift -= 10, ++unit)
    if (bytes >= (std::uint64_t{1} << shift) && bytes % (std::uint64_t{1} << shift) == 0)
      return std::to_string(bytes >> shift) + " " + kUnits[unit];
  return std::to_string(bytes) + " bytes";
}

// What the system can still give without taking it from others: the memory it names available
// and the free swap; the largest value where it says nothing.
std::uint64_t AvailableMemory() {
  std::FILE* info = std::fopen("/proc/meminfo", "re");
  if (info == nullptr) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t available = 0, swap = 0;
  bool found = false;
  char line[256];
  while (std::fgets(line, sizeof line, info) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      available = kib * 1024;
      found = true;
    } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
      swap = kib * 1024;
    }
  }
  std::fclose(info);
  return found ? available + swap : std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

void SetLargestZipExpansion(std::uint64_t bytes) {
  g_largestExpansion.store(bytes, std::memory_order_relaxed);
}

std::uint64_t LargestZipExpansion() { return g_largestExpansion.load(std::memory_order_relaxed); }

ZipEntryBytes::ZipEntryBytes(ZipEntryBytes&& other) noexcept
    : address_(other.address_), size_(other.size_), mapped_(other.mapped_) {
  other.address_ = nullptr;
  other.size_ = other.mapped_ = 0;
}

ZipEntryBytes& ZipEntryBytes::operator=(ZipEntryBytes&& other) noexcept {
  if (this != &other) {
    if (address_ != nullptr) munmap(address_, mapped_);
    address_ = other.address_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.address_ = nullptr;
    other.size_ = other.mapped_ = 0;
  }
  return *this;
}

ZipEntryBytes::~ZipEntryBytes() {
  if (address_ != nullptr) munmap(address_, mapped_);
}

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive != nullptr) zip_discard(archive);
  }
};

namespace {

EExportError EntryUnreadable(const std::string& path, const std::string& name,
                             const std::string& words) {
  return EExportError(path + ": its entry " + name + " can't be read: " + words,
                      {ExportFailure::Kind::kZipEntryUnreadable, path, 0, 0, name, words});
}

}  // namespace

bool LooksLikeZip(std::string_view firstBytes) {
  return firstBytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

ZipArchive::ZipArchive(const std::string& path) : path_(path), handle_(new Handle) {
  int error = 0;
  handle_->archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (handle_->archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    const std::string words = zip_error_strerror(&details);
    zip_error_fini(&details);
    throw EExportError(path + ": not a readable ZIP archive: " + words,
                       {ExportFailure::Kind::kNotZip, path, 0, 0, {}, words});
  }
  const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(handle_->archive, static_cast<zip_uint64_t>(i), 0);
    if (name != nullptr) names_.emplace_back(name);
  }
}

ZipArchive::~ZipArchive() = default;

void ZipArchive::FailReading(const std::string& name, const std::string& words) const {
  throw EntryUnreadable(path_, name, words);
}

void ZipArchive::RefuseBomb(const std::string& name, std::uint64_t expanded,
                            std::uint64_t compressed) const {
  const std::uint64_t bound = LargestZipExpansion();
  if (expanded <= bound || compressed > expanded / kBombRatio) return;
  throw EExportUnusable(
      path_ + ": its entry " + name + " expands to at least " + std::to_string(expanded) +
          " bytes from " + std::to_string(compressed) + " bytes, more than " +
          std::to_string(kBombRatio) + " times as much and beyond " + SizeInWords(bound) +
          ": refused as a likely decompression bomb; pairloom-merge --max-size=SIZE "
          "(K, M, G) merges it with a higher bound",
      {ExportFailure::Kind::kLikelyBomb, path_, 0, 0, name, SizeInWords(bound)});
}

ZipArchive::EntrySizes ZipArchive::SizesOf(const std::string& name) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  EntrySizes sizes;
  if (zip_stat(handle_->archive, name.c_str(), 0, &stat) != 0) return sizes;
  if ((stat.valid & ZIP_STAT_SIZE) != 0) sizes.size = stat.size;
  if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0) sizes.compressed = stat.comp_size;
  RefuseBomb(name, sizes.size, sizes.compressed);
  return sizes;
}

std::string ZipArchive::FindEntry(std::string_view suffix) const {
  for (const std::string& name : names_) {
    if (name.size() >= suffix.size() &&
        strncasecmp(name.c_str() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0)
      return name;
  }
  return "";
}

namespace {

// An entry opened for reading, closed on every way out.
struct OpenEntry {
  zip_file_t* file = nullptr;
  ~OpenEntry() {
    if (file != nullptr) zip_fclose(file);
  }
};

}  // namespace

void ZipArchive::ReadEntry(const std::string& name,
                           const std::function<bool(std::string_view piece)>& piece) const {
  const EntrySizes sizes = SizesOf(name);
  OpenEntry entry{zip_fopen(handle_->archive, name.c_str(), 0)};
  if (entry.file == nullptr) FailReading(name, zip_strerror(handle_->archive));
  char buffer[1 << 16];
  std::uint64_t done = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.file, buffer, sizeof buffer);
    if (got < 0) FailReading(name, zip_file_strerror(entry.file));
    done += static_cast<std::uint64_t>(got);
    RefuseBomb(name, done, sizes.compressed);
    if (got == 0 || !piece(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
  }
}

std::string ZipArchive::ReadEntryHead(const std::string& name, std::size_t most) const {
  OpenEntry entry{zip_fopen(handle_->archive, name.c_str(), 0)};
  if (entry.file == nullptr) FailReading(name, zip_strerror(handle_->archive));
  std::string head(most, '\0');
  std::size_t done = 0;
  while (done < most) {
    const zip_int64_t got = zip_fread(entry.file, head.data() + done, most - done);
    if (got < 0) FailReading(name, zip_file_strerror(entry.file));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  head.resize(done);
  return head;
}

ZipEntryBytes ZipArchive::ReadEntryInMemory(const std::string& name) const {
  const EntrySizes sizes = SizesOf(name);
  const std::uint64_t available = AvailableMemory();
  if (sizes.size > available || sizes.size > std::numeric_limits<std::size_t>::max() / 2)
    throw EExportUnusable(path_ + ": its entry " + name + " of " + std::to_string(sizes.size) +
                              " bytes is larger than the memory available (" +
                              std::to_string(available) + " bytes)",
                          {ExportFailure::Kind::kEntryTooLarge, path_, 0, 0, name});
  ZipEntryBytes bytes;
  // One byte more than stated, so that an entry holding more than its header says is found out
  // by the read itself.
  bytes.mapped_ = static_cast<std::size_t>(sizes.size) + 1;
  void* address =
      mmap(nullptr, bytes.mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED)
    throw EExportUnusable(path_ + ": its entry " + name + " of " + std::to_string(sizes.size) +
                              " bytes does not fit in memory: " + SysErrorMessage(errno),
                          {ExportFailure::Kind::kEntryTooLarge, path_, 0, 0, name});
  bytes.address_ = address;
  OpenEntry entry{zip_fopen(handle_->archive, name.c_str(), 0)};
  if (entry.file == nullptr) FailReading(name, zip_strerror(handle_->archive));
  char* const into = static_cast<char*>(address);
  while (bytes.size_ < bytes.mapped_) {
    const zip_int64_t got = zip_fread(entry.file, into + bytes.size_, bytes.mapped_ - bytes.size_);
    if (got < 0) FailReading(name, zip_file_strerror(entry.file));
    if (got == 0) break;
    bytes.size_ += static_cast<std::size_t>(got);
  }
  if (bytes.size_ > sizes.size)
    FailReading(name, "it holds more than the " + std::to_string(sizes.size) + " bytes it states");
  return bytes;
}

ZipArchive::EntryReader::EntryReader(const ZipArchive& archive, const std::string& name)
    : archive_(archive), name_(name) {
  const EntrySizes sizes = archive.SizesOf(name);
  size_ = sizes.size;
  compressed_ = sizes.compressed;
  file_ = zip_fopen(archive.handle_->archive, name.c_str(), 0);
  if (file_ == nullptr)
    throw EntryUnreadable(archive.path_, name, zip_strerror(archive.handle_->archive));
}

ZipArchive::EntryReader::~EntryReader() { zip_fclose(static_cast<zip_file_t*>(file_)); }

std::size_t ZipArchive::EntryReader::Read(char* into, std::size_t most) {
  const zip_int64_t got = zip_fread(static_cast<zip_file_t*>(file_), into, most);
  if (got < 0)
    throw EntryUnreadable(archive_.path_, name_,
                          zip_file_strerror(static_cast<zip_file_t*>(file_)));
  done_ += static_cast<std::uint64_t>(got);
  archive_.RefuseBomb(name_, done_, compressed_);
  return static_cast<std::size_t>(got);
}

}  // namespace pairloom
