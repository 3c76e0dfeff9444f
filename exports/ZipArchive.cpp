// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/ZipArchive.h"

#include <strings.h>
#include <zip.h>

#include "exports/Export.h"

namespace pairloom {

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

std::string ZipArchive::FindEntry(std::string_view suffix) const {
  for (const std::string& name : names_) {
    if (name.size() >= suffix.size() &&
        strncasecmp(name.c_str() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0)
      return name;
  }
  return "";
}

void ZipArchive::ReadEntry(const std::string& name,
                           const std::function<bool(std::string_view piece)>& piece) const {
  zip_file_t* file = zip_fopen(handle_->archive, name.c_str(), 0);
  if (file == nullptr) throw EntryUnreadable(path_, name, zip_strerror(handle_->archive));
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) {
      const std::string words = zip_file_strerror(file);
      zip_fclose(file);
      throw EntryUnreadable(path_, name, words);
    }
    if (got == 0 || !piece(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
  }
  zip_fclose(file);
}

ZipArchive::EntryReader::EntryReader(const ZipArchive& archive, const std::string& name)
    : archive_(archive), name_(name) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive.handle_->archive, name.c_str(), 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE) != 0)
    size_ = stat.size;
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
  return static_cast<std::size_t>(got);
}

std::string ZipArchive::ReadEntryWhole(const std::string& name) const {
  std::string text;
  ReadEntry(name, [&text](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

}  // namespace pairloom
