// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the SMS exporter's ZIP on any bytes as its messages.ndjson: the read fails with
// EExportError or reads, never crashes; a read that keeps going tells a few of its unreadable
// lines, in order, and counts all of them, and a read that does not fails exactly when there
// is one, naming the first; a listing's counts match the conversation read by its key; texts
// come out flattened.
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exports/smsbackup/SmsBackup.h"
#include "exports/smszip/NdjsonRecords.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The bytes of a ZIP holding `ndjson` as its messages.ndjson, stored: made in memory.
std::string ZipHolding(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* bytes = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (bytes == nullptr) Fail("zip_source_buffer_create failed");
  zip_source_keep(bytes);
  zip_t* archive = zip_open_from_source(bytes, ZIP_TRUNCATE, &error);
  if (archive == nullptr) Fail("zip_open_from_source failed");
  zip_source_t* entry = zip_source_buffer(archive, data, size, 0);
  const zip_int64_t index = zip_file_add(archive, pairloom::kSmsNdjsonEntry, entry, 0);
  if (index < 0 ||
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0 ||
      zip_close(archive) != 0)
    Fail("making the ZIP failed");
  std::string zip;
  if (zip_source_open(bytes) != 0) Fail("zip_source_open failed");
  char block[4096];
  for (zip_int64_t got; (got = zip_source_read(bytes, block, sizeof block)) > 0;)
    zip.append(block, static_cast<std::size_t>(got));
  zip_source_close(bytes);
  zip_source_free(bytes);
  return zip;
}

std::vector<std::string> Errors(const std::vector<pairloom::ExportProblem>& problems) {
  std::vector<std::string> errors;
  for (const pairloom::ExportProblem& problem : problems) {
    if (problem.kind == pairloom::ExportProblem::Kind::kError) errors.push_back(problem.message);
  }
  return errors;
}

// The line an error names ("PATH:LINE: ..."), 0 for the total.
std::uint64_t LineOf(const std::string& error, const std::string& path) {
  if (error.rfind(path + ":", 0) != 0) Fail("an error that does not name the file: " + error);
  return std::strtoull(error.c_str() + path.size() + 1, nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string zip = ZipHolding(data, size);
  const int fd = memfd_create("export", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed");
  if (write(fd, zip.data(), zip.size()) != static_cast<ssize_t>(zip.size())) Fail("write failed");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::uint64_t lines = 1;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  try {
    const pairloom::ExportListing listing =
        pairloom::ListSmsBackup(path, "RU", {}, pairloom::OnFault::kKeepWhatWasRead);
    // The lines that gave no record, and a fault of the XML they became (a character XML
    // forbids), which ends the read.
    std::vector<std::string> unreadable, faults;
    for (const std::string& error : Errors(listing.problems)) {
      const bool told =
          error.size() > 10 && error.compare(error.size() - 10, 10, ", left out") == 0;
      (told || error.find(" could not be read in all") != std::string::npos ? unreadable : faults)
          .push_back(error);
    }
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < unreadable.size() && i < 10; ++i) {
      const std::uint64_t line = LineOf(unreadable[i], path);
      if (line <= last || line > lines) Fail("an unreadable line out of order: " + unreadable[i]);
      last = line;
    }
    if (unreadable.size() != std::min<std::size_t>(listing.counts.unreadable, 10) +
                                 (listing.counts.unreadable > 10 ? 1 : 0))
      Fail("unreadable lines told differ from those counted");
    try {
      pairloom::ListSmsBackup(path, "RU");
      if (!unreadable.empty() || !faults.empty()) Fail("errors, yet a read that stops did not");
    } catch (const pairloom::EExportError& e) {
      if (unreadable.empty() && faults.empty()) throw;
      if (faults.empty() && unreadable.front() != e.Message() + ", left out")
        Fail("a read that stops named another line: " + e.Message());
    }
    for (const pairloom::Conversation& conversation : listing.conversations) {
      const pairloom::ConversationMessages read = pairloom::ReadSmsBackupConversation(
          path, conversation.key, "RU", {}, pairloom::OnFault::kKeepWhatWasRead);
      if (read.messages.size() != conversation.sent + conversation.received)
        Fail("the listing's count differs from the conversation read by its key");
      if (read.counts.unreadable != listing.counts.unreadable)
        Fail("the conversation's read counts other unreadable lines than the listing");
      for (const pairloom::ExportedMessage& message : read.messages) {
        if (message.text.find_first_of("\r\n") != std::string::npos) Fail("a text not flattened");
      }
    }
  } catch (const pairloom::EExportError&) {
    // Empty, no records, or bytes that are no UTF-8 the parser takes: refused, as it must be.
  }
  close(fd);
  return 0;
}
