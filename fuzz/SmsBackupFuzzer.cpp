// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the SMS backup reader on any bytes as a backup file: it fails with EExportError or
// reads, never crashes; texts come out flattened; a listing's counts match the conversation
// read by its key; a read cut short says why.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exports/smsbackup/SmsBackup.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

bool HasError(const std::vector<pairloom::ExportProblem>& problems) {
  for (const pairloom::ExportProblem& problem : problems) {
    if (problem.kind == pairloom::ExportProblem::Kind::kError) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes a path: an anonymous file in memory serves.
  const int fd = memfd_create("backup", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed");
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) Fail("write failed");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    const pairloom::ExportListing listing =
        pairloom::ListSmsBackup(path, "RU", {}, pairloom::OnFault::kKeepWhatWasRead);
    for (const pairloom::Conversation& conversation : listing.conversations) {
      const pairloom::ConversationMessages read = pairloom::ReadSmsBackupConversation(
          path, conversation.key, "RU", {}, pairloom::OnFault::kKeepWhatWasRead);
      if (read.messages.size() != conversation.sent + conversation.received) {
        Fail("the listing's count differs from the conversation read by its key");
      }
      if (read.cutShort && !HasError(read.problems)) Fail("cut short without saying why");
      for (const pairloom::ExportedMessage& message : read.messages) {
        if (message.text.find_first_of("\r\n") != std::string::npos) Fail("a text not flattened");
      }
    }
    pairloom::ReadSmsBackupChoosing(path, "+79123456789", "RU", {},
                                    pairloom::OnFault::kKeepWhatWasRead);
  } catch (const pairloom::EExportError&) {
    // Not a backup, empty, or unreadable: refused, as it must be.
  }
  close(fd);
  return 0;
}
