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
    throw EExportError(path + ": not a readable ZIP archive: " + words);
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
  if (file == nullptr)
    throw EExportError(path_ + ": its entry " + name +
                       " can't be read: " + zip_strerror(handle_->archive));
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) {
      const std::string words = zip_file_strerror(file);
      zip_fclose(file);
      throw EExportError(path_ + ": its entry " + name + " can't be read: " + words);
    }
    if (got == 0 || !piece(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
  }
  zip_fclose(file);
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
