// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the reader of the messenger's JSON export on any bytes as an export file: it fails
// with EExportError or reads, never crashes; a listing tells the same chats as a read that
// keeps messages; every kept message has a time of the years 1970 to 9999 or says why it has
// none; texts come out flattened; and each chat opened and assembled in a zone with a repeated
// hour holds its side's messages in the order of their instants.
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/DateTime.h"
#include "base/TimeZone.h"
#include "exports/chatjson/ChatJson.h"
#include "transcript/ExportOpening.h"
#include "transcript/RunAssembly.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

using pairloom::ExportedMessage;

void CheckKept(const pairloom::JsonExport& read) {
  std::size_t undated = 0;
  for (const pairloom::JsonChatMessage& message : read.messages) {
    if (message.author >= read.authors.size()) Fail("a message has no author");
    if (message.text.find_first_of("\r\n") != std::string::npos) Fail("a text not flattened");
    if (message.clock == ExportedMessage::Clock::kUnusable) {
      ++undated;
      if (message.text.rfind("message ", 0) != 0) Fail("a time that is none names no message");
    } else if (!pairloom::IsExportTime(message.time)) {
      Fail("a time outside the years 1970 to 9999");
    }
  }
  const pairloom::JsonChat& chat = read.chats[read.chosen];
  if (read.messages.size() != chat.messages) Fail("the chat's count differs from its messages");
  if (undated != chat.undated) Fail("the chat's count of undated messages differs");
}

void CheckAssembled(pairloom::JsonExport read, const std::string& path,
                    const pairloom::TimeZone& zone) {
  const std::vector<std::string> authors = pairloom::JsonAuthorNames(read);
  const pairloom::OpenedExport opened = pairloom::JsonChatOpened(
      std::move(read), path, pairloom::Side::kLead, authors.empty() ? "" : authors.front());
  pairloom::PairingFigures figures;
  const pairloom::RunMessages run =
      pairloom::AssembleRun(opened.content, pairloom::NoSource{}, zone, 120000, figures);
  for (const pairloom::ParticipantMessages* side : {&run.lead, &run.follower}) {
    const std::vector<pairloom::HeldMessage>& held = side->HeldMessages();
    for (std::size_t i = 1; i < held.size(); ++i)
      if (pairloom::InstantOf(held[i]) < pairloom::InstantOf(held[i - 1]))
        Fail("a side's messages out of the order of their instants");
    for (const pairloom::HeldMessage& message : held)
      if (message.hasTime == static_cast<bool>(message.failure))
        Fail("a failed message with a time, or one without a time that did not fail");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes a path: an anonymous file in memory serves.
  const int fd = memfd_create("result.json", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed");
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) Fail("write failed");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  static const pairloom::TimeZone berlin = *pairloom::TimeZone::Named("Europe/Berlin");
  try {
    const pairloom::JsonExport listed = pairloom::ReadJsonExport(path, "", false);
    if (listed.chats.empty()) Fail("an export of no chat read");
    for (const pairloom::JsonChat& chat : listed.chats) {
      // Chats of one id or name are kept together: only a chat known by its own id alone says
      // how many it holds.
      std::size_t sharing = 0;
      for (const pairloom::JsonChat& other : listed.chats)
        sharing += other.id == chat.id || strcasecmp(other.name.c_str(), chat.id.c_str()) == 0;
      // A one-chat export's messages are kept whatever is wanted.
      const bool byId = sharing == 1 && !chat.id.empty();
      if (!byId && listed.chats.size() != 1) continue;
      pairloom::JsonExport read = pairloom::ReadJsonExport(path, byId ? chat.id : "", true);
      if (read.chats.size() != listed.chats.size()) Fail("a read tells other chats than the list");
      for (std::size_t i = 0; i < read.chats.size(); ++i)
        if (read.chats[i].group != listed.chats[i].group ||
            read.chats[i].messages != listed.chats[i].messages ||
            read.chats[i].first != listed.chats[i].first)
          Fail("a read tells a chat otherwise than the list");
      if (read.chosen >= read.chats.size()) continue;
      CheckKept(read);
      CheckAssembled(std::move(read), path, berlin);
    }
  } catch (const pairloom::EExportError&) {
    // Not JSON, no chat, or unreadable: refused, as it must be.
  }
  close(fd);
  return 0;
}
