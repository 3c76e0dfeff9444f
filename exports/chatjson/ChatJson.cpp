// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/chatjson/ChatJson.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/DateTime.h"
#include "base/OsServices.h"

namespace pairloom {
namespace {

using Json = nlohmann::json;

enum class Role {
  kRoot,  // also a chat, in a one-chat export
  kPersonalInformation,
  kChats,
  kChatList,
  kChat,
  kMessages,
  kMessage,
  kText,
  kTextPart,
  kOther
};

struct Frame {
  Role role;
  bool keep = false;  // for kMessages: the chat's messages are kept
};

bool IsChat(Role role) { return role == Role::kRoot || role == Role::kChat; }

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Flatten(std::string& text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
}

// All of `text` as a decimal integer, range-checked.
bool ParseWhole(std::string_view text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "2019-01-01T11:25:00", years 1970 to 9999, as ms since 1970-01-01 00:00 of the same clock.
bool ParseWallDate(std::string_view text, std::int64_t& wallMs) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return false;
  const auto field = [&](std::size_t at, std::size_t digits, int& value) {
    const std::string_view part = text.substr(at, digits);
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    std::from_chars(part.data(), part.data() + part.size(), value);
    return true;
  };
  MessageTimeFields fields;
  if (!field(0, 4, fields.date.year) || !field(5, 2, fields.date.month) ||
      !field(8, 2, fields.date.day) || !field(11, 2, fields.date.hour) ||
      !field(14, 2, fields.date.minute) || !field(17, 2, fields.second) || fields.date.year < 1970)
    return false;
  MessageTime time = 0;
  if (!TryEncodeMessageTime(fields, time)) return false;
  wallMs = time - kUnixEpochMessageTime;
  return true;
}

// A value as a message names it: short, whatever the export holds.
std::string Cut(const std::string& value) {
  constexpr std::size_t kLongest = 40;
  return value.size() <= kLongest ? value : value.substr(0, kLongest) + "...";
}

std::string Shown(const std::string& value) { return '"' + Cut(value) + '"'; }

// Service messages only a group has.
bool IsGroupAction(const std::string& action) {
  static constexpr const char* kGroupActions[] = {
      "create_group",          "invite_members",        "remove_members",     "join_group_by_link",
      "join_group_by_request", "migrate_to_supergroup", "migrate_from_group", "edit_group_title",
      "edit_group_photo",      "delete_group_photo",    "create_channel"};
  return std::any_of(std::begin(kGroupActions), std::end(kGroupActions),
                     [&](const char* group) { return action == group; });
}

class ExportReader final : public nlohmann::json_sax<Json> {
 public:
  ExportReader(std::FILE* file, std::uint64_t total, const std::string& wanted, bool keep,
               const ParseProgress& progress)
      : file_(file), total_(total), wanted_(wanted), keepMessages_(keep), progress_(progress) {}

  JsonExport result;
  std::size_t errorPosition = 0;
  std::string errorWords;

  bool null() override { return Scalar(std::string(), false); }
  bool boolean(bool) override { return Scalar(std::string(), false); }
  bool number_integer(number_integer_t value) override {
    return Scalar(std::to_string(value), true);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar(std::to_string(value), true);
  }
  bool number_float(number_float_t, const string_t& text) override { return Scalar(text, true); }
  bool string(string_t& value) override { return Scalar(value, true); }
  bool binary(binary_t&) override { return Scalar(std::string(), false); }
  bool key(string_t& value) override {
    key_ = value;
    return true;
  }

  bool start_object(std::size_t) override { return Start(false); }
  bool start_array(std::size_t) override { return Start(true); }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    errorPosition = position;
    errorWords = error.what();
    return false;
  }

 private:
  Role Parent() const { return frames_.empty() ? Role::kOther : frames_.back().role; }

  bool Start(bool array) {
    Tick();
    const Role parent = Parent();
    Role role = Role::kOther;
    if (frames_.empty())
      role = Role::kRoot;
    else if (parent == Role::kRoot && key_ == "personal_information" && !array)
      role = Role::kPersonalInformation;
    else if (parent == Role::kRoot && key_ == "chats" && !array)
      role = Role::kChats;
    else if (parent == Role::kChats && key_ == "list" && array)
      role = Role::kChatList;
    else if (parent == Role::kChatList && !array)
      role = Role::kChat;
    else if (IsChat(parent) && key_ == "messages" && array)
      role = Role::kMessages;
    else if (parent == Role::kMessages && !array)
      role = Role::kMessage;
    else if (parent == Role::kMessage && key_ == "text" && array)
      role = Role::kText;
    else if (parent == Role::kText && !array)
      role = Role::kTextPart;
    if (parent == Role::kMessage && !array) {
      if (key_ == "contact_information") media_ = "[contact]";
      if (key_ == "location_information") media_ = "[location]";
      if (key_ == "poll") media_ = "[poll]";
    }

    Frame frame{role};
    if (role == Role::kChat || role == Role::kRoot) {
      chat_ = JsonChat();
      chatAuthors_.clear();
      groupShown_ = false;
      wallClockTimes_ = utcTimes_ = 0;
    }
    if (role == Role::kChat) isChat_ = true;
    if (role == Role::kMessages) {
      if (Parent() == Role::kRoot) isChat_ = true;
      // A one-chat export's only chat is always the one.
      frame.keep = keepMessages_ &&
                   (Parent() == Role::kRoot ||
                    (!wanted_.empty() && (chat_.id == wanted_ ||
                                          strcasecmp(chat_.name.c_str(), wanted_.c_str()) == 0)));
      keepingChat_ = keepingChat_ || frame.keep;
    }
    if (role == Role::kMessage) {
      message_ = JsonChatMessage();
      author_ = JsonAuthor();
      messageType_.clear();
      action_.clear();
      messageId_.clear();
      unixTime_.clear();
      wallDate_.clear();
      media_.clear();
      mediaType_.clear();
      fileName_.clear();
      filePath_.clear();
      emoji_.clear();
    }
    frames_.push_back(frame);
    key_.clear();
    return true;
  }

  bool End() {
    Tick();
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.role == Role::kMessage) EndMessage();
    if (frame.role == Role::kChat || (frame.role == Role::kRoot && isChat_)) {
      // Older exports, and single chats of some versions, write no type: their messages tell.
      chat_.group = chat_.type.empty() ? groupShown_ || chatAuthors_.size() > 2
                                       : chat_.type != "personal_chat";
      chat_.wallClock = wallClockTimes_ > 0 && utcTimes_ == 0;
      if (keepingChat_) result.chosen = result.chats.size();
      keepingChat_ = false;
      result.chats.push_back(chat_);
      isChat_ = false;
    }
    return true;
  }

  void EndMessage() {
    if (messageType_ == "service") {
      ++chat_.serviceMessages;
      groupShown_ = groupShown_ || IsGroupAction(action_);
      return;
    }
    ++chat_.messages;
    NoteAuthor();
    const std::string unusable = TakeTime();
    if (unusable.empty()) {
      const bool first = wallClockTimes_ + utcTimes_ == 0;
      (message_.clock == ExportedMessage::Clock::kWallClock ? wallClockTimes_ : utcTimes_) += 1;
      chat_.first = first ? message_.time : std::min(chat_.first, message_.time);
      chat_.last = first ? message_.time : std::max(chat_.last, message_.time);
    } else if (chat_.undated++ == 0) {
      chat_.firstUndated = unusable;
    }
    if (frames_.empty() || !frames_.back().keep) return;
    if (!unusable.empty()) {
      message_.clock = ExportedMessage::Clock::kUnusable;
      message_.time = 0;
      message_.text = unusable;
      KeepMessage();
      return;
    }
    std::string label = media_;
    if (mediaType_ == "sticker")
      label = "[sticker" + (emoji_.empty() ? std::string() : " " + emoji_) + "]";
    else if (mediaType_ == "voice_message")
      label = "[voice message]";
    else if (mediaType_ == "video_message")
      label = "[video message]";
    else if (mediaType_ == "video_file")
      label = "[video]";
    else if (mediaType_ == "animation")
      label = "[animation]";
    else if (mediaType_ == "audio_file")
      label = "[audio]";
    else if (!filePath_.empty() || !fileName_.empty())
      label = "[" + (fileName_.empty() ? BaseName(filePath_) : fileName_) + "]";
    if (!label.empty()) message_.text += (message_.text.empty() ? "" : " ") + label;
    Flatten(message_.text);
    KeepMessage();
  }

  void KeepMessage() {
    const auto [entry, added] =
        authorIndex_.try_emplace(author_.id + '\n' + author_.name, result.authors.size());
    if (added) result.authors.push_back(author_);
    message_.author = static_cast<std::uint32_t>(entry->second);
    result.messages.push_back(std::move(message_));
  }

  // Enough of the chat's authors to tell two from more.
  void NoteAuthor() {
    if (chatAuthors_.size() > 2) return;
    std::string key = author_.id + '\n' + author_.name;
    if (std::find(chatAuthors_.begin(), chatAuthors_.end(), key) == chatAuthors_.end())
      chatAuthors_.push_back(std::move(key));
  }

  // The message's time from date_unixtime; where that is missing or 0 (older exports), from
  // `date`, the exporting computer's wall clock. Empty when one was usable, else why none is,
  // naming the message.
  std::string TakeTime() {
    const std::string message =
        "message " + (messageId_.empty() ? "#" + std::to_string(chat_.messages) : Cut(messageId_)) +
        ": ";
    std::int64_t seconds = 0;
    const bool whole = ParseWhole(unixTime_, seconds);
    if (!unixTime_.empty() && !(whole && seconds == 0)) {
      if (whole && seconds > 0 && seconds <= kLastUnixMilliseconds / 1000) {
        message_.time = seconds * 1000;
        message_.clock = ExportedMessage::Clock::kUtc;
        return std::string();
      }
      return message + "its date_unixtime " + Shown(unixTime_) +
             " is no time from 1970 to 9999 in whole seconds";
    }
    if (wallDate_.empty()) return message + "it has no date";
    if (!ParseWallDate(wallDate_, message_.time))
      return message + "its date " + Shown(wallDate_) +
             " is no time from 1970 to 9999 as YYYY-MM-DDTHH:MM:SS";
    message_.clock = ExportedMessage::Clock::kWallClock;
    return std::string();
  }

  bool Scalar(const std::string& value, bool present) {
    const Role parent = Parent();
    if (parent == Role::kPersonalInformation && key_ == "user_id" && present)
      result.ownerId = "user" + value;
    else if (IsChat(parent) && key_ == "name")
      chat_.name = value;
    else if (IsChat(parent) && key_ == "type")
      chat_.type = value;
    else if (IsChat(parent) && key_ == "id")
      chat_.id = value;
    else if (parent == Role::kMessage)
      MessageField(value);
    else if (parent == Role::kText)
      message_.text += value;
    else if (parent == Role::kTextPart && key_ == "text")
      message_.text += value;
    key_.clear();
    return true;
  }

  void MessageField(const std::string& value) {
    if (key_ == "type") {
      messageType_ = value;
    } else if (key_ == "id") {
      messageId_ = value;
    } else if (key_ == "action") {
      action_ = value;
    } else if (key_ == "date_unixtime") {
      unixTime_ = value;
    } else if (key_ == "date") {
      wallDate_ = value;
    } else if (key_ == "from") {
      author_.name = value;
    } else if (key_ == "from_id") {
      author_.id = value;
    } else if (key_ == "text") {
      message_.text = value;
    } else if (key_ == "photo") {
      media_ = "[photo]";
    } else if (key_ == "file") {
      filePath_ = value;
    } else if (key_ == "file_name") {
      fileName_ = value;
    } else if (key_ == "media_type") {
      mediaType_ = value;
    } else if (key_ == "sticker_emoji") {
      emoji_ = value;
    }
  }

  // A few times a second at most, on large files only.
  void Tick() {
    if (!progress_ || ++events_ % 65536 != 0) return;
    const long at = std::ftell(file_);
    if (at >= 0) progress_(static_cast<std::uint64_t>(at), total_);
  }

  std::FILE* file_;
  std::uint64_t total_;
  const std::string& wanted_;
  bool keepMessages_;
  const ParseProgress& progress_;
  std::uint64_t events_ = 0;
  std::vector<Frame> frames_;
  std::string key_;
  JsonChat chat_;
  bool isChat_ = false;
  bool keepingChat_ = false;
  std::vector<std::string> chatAuthors_;  // the chat's first three, at most
  bool groupShown_ = false;               // a group's service message in the chat
  std::size_t wallClockTimes_ = 0, utcTimes_ = 0;
  JsonChatMessage message_;
  JsonAuthor author_;
  std::unordered_map<std::string, std::size_t> authorIndex_;
  std::string messageType_, action_, messageId_, unixTime_, wallDate_, media_, mediaType_,
      fileName_, filePath_, emoji_;
};

}  // namespace

bool LooksLikeJsonExport(std::string_view firstBytes) {
  std::size_t i = firstBytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (i < firstBytes.size() && std::isspace(static_cast<unsigned char>(firstBytes[i]))) ++i;
  if (i >= firstBytes.size() || firstBytes[i] != '{') return false;
  const std::string_view rest = firstBytes.substr(i);
  return rest.find("\"messages\"") != std::string_view::npos ||
         rest.find("\"personal_information\"") != std::string_view::npos ||
         rest.find("\"chats\"") != std::string_view::npos;
}

JsonExport ReadJsonExport(const std::string& path, const std::string& wanted, bool keepMessages,
                          const ParseProgress& progress) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                       &std::fclose);
  const auto unreadable = [&path](int error) {
    const std::string words = SysErrorMessage(error);
    return EExportError(path + ": cannot be read: " + words,
                        {ExportFailure::Kind::kCannotRead, path, 0, 0, {}, words});
  };
  if (!file) throw unreadable(errno);
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
    throw EExportError(path + ": not a JSON export (not a regular file)",
                       {ExportFailure::Kind::kNotRegularFile, path});
  ExportReader reader(file.get(), static_cast<std::uint64_t>(info.st_size), wanted, keepMessages,
                      progress);
  const bool parsed = Json::sax_parse(file.get(), &reader);
  if (std::ferror(file.get())) throw unreadable(errno);
  if (!parsed)
    throw EExportError(
        path + ": byte " + std::to_string(reader.errorPosition) + ": " + reader.errorWords,
        {ExportFailure::Kind::kMalformed,
         path,
         0,
         static_cast<std::uint64_t>(reader.errorPosition),
         {},
         reader.errorWords});
  if (progress) progress(static_cast<std::uint64_t>(info.st_size), info.st_size);
  if (reader.result.chats.empty())
    throw EExportError(path + ": holds no chat", {ExportFailure::Kind::kHoldsNoChat, path});
  return std::move(reader.result);
}

}  // namespace pairloom
