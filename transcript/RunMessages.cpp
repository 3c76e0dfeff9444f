// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/RunMessages.h"

#include <cstdio>
#include <future>
#include <utility>

#include "archive/MessageFile.h"
#include "base/OsServices.h"
#include "base/ParallelWork.h"

namespace pairloom {

ParticipantMessages ParticipantMessages::Folder(std::string directory, MessageNameList names,
                                                TextEncoding encoding) {
  ParticipantMessages side;
  side.kind_ = Kind::kFolder;
  side.sources_ = {std::move(directory)};
  side.names_ = std::move(names);
  side.encoding_ = encoding;
  return side;
}

ParticipantMessages ParticipantMessages::Held(std::string source, std::vector<HeldMessage> messages,
                                              TextEncoding encoding) {
  return Held(std::vector<std::string>{std::move(source)}, std::move(messages), encoding);
}

ParticipantMessages ParticipantMessages::Held(std::vector<std::string> sources,
                                              std::vector<HeldMessage> messages,
                                              TextEncoding encoding) {
  return Held(std::move(sources), std::move(messages), encoding, MessageNameList());
}

ParticipantMessages ParticipantMessages::Held(std::vector<std::string> sources,
                                              std::vector<HeldMessage> messages,
                                              TextEncoding encoding, MessageNameList items) {
  ParticipantMessages side;
  side.kind_ = Kind::kHeld;
  side.sources_ = std::move(sources);
  if (side.sources_.empty()) side.sources_.emplace_back();
  side.held_ = std::move(messages);
  side.names_ = std::move(items);
  side.encoding_ = encoding;
  return side;
}

EFolderReadError::EFolderReadError(const std::string& folder, const std::string& description)
    : Exception("Cannot read folder \"" + folder + "\". " + description),
      folder_(folder),
      description_(description) {}

RunMessages ListFolders(const std::string& leadDirectory, const std::string& followerDirectory) {
  const std::string* directories[2] = {&leadDirectory, &followerDirectory};
  MessageNameList names[2];
  int errors[2] = {0, 0};
  {
    std::future<int> follower =
        StartTask([&] { return CollectMessageFiles(followerDirectory, names[1]); });
    errors[0] = CollectMessageFiles(leadDirectory, names[0]);
    errors[1] = follower.get();
  }
  RunMessages run;
  for (const Side side : {Side::kLead, Side::kFollower}) {
    const int s = static_cast<int>(side);
    const std::string& directory = *directories[s];
    if (errors[s] != 0)
      throw EFolderReadError(directory.empty() ? std::string(".") : directory,
                             SysErrorMessage(errors[s]));
    run.Of(side) = ParticipantMessages::Folder(directory, std::move(names[s]));
  }
  return run;
}

std::vector<HeldMessage> ReadFolderMessages(const std::string& directory,
                                            const MessageNameList& names) {
  std::vector<HeldMessage> held;
  held.reserve(names.size());
  MessageTime previous = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    HeldMessage message;
    message.item = static_cast<std::uint32_t>(i);
    const std::string_view name = names[i];
    TDateTime t = 0;
    if (TryFileNameToDateTime(name, t)) {
      message.time = previous = MessageTimeOf(t);
      try {
        message.text = ReadMessageText(directory + std::string(name));
      } catch (const Exception&) {
        message.failure = std::current_exception();
      }
    } else {
      // Keeps its place after the name before it, where the folder's run would meet it.
      message.time = previous;
      message.hasTime = false;
      try {
        FileNameToDateTime(name);
      } catch (const Exception&) {
        message.failure = std::current_exception();
      }
    }
    held.push_back(std::move(message));
  }
  return held;
}

void HoldFolder(ParticipantMessages& side) {
  if (side.kind() != ParticipantMessages::Kind::kFolder) return;
  std::vector<HeldMessage> held = ReadFolderMessages(side.Source(), side.Names());
  side = ParticipantMessages::Held({side.Source()}, std::move(held), side.Encoding(),
                                   std::move(side.names_));
}

std::string MessageOrigin::Where() const {
  if (!item.empty()) return std::string(source) + std::string(item);
  std::string where(source);
  if (!hasTime) return where;
  const MessageTimeFields f = DecodeMessageTime(time);
  char text[48];
  std::snprintf(text, sizeof text, ": message at %02d.%02d.%04d %02d:%02d:%02d", f.date.day,
                f.date.month, f.date.year, f.date.hour, f.date.minute, f.second);
  return where + text;
}

}  // namespace pairloom
