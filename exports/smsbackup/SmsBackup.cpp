// SPDX-License-Identifier: GPL-3.0-or-later
// The backup through libxml2's SAX push parser (measured faster than expat on large backups),
// fed in chunks from the file, so that only the chosen conversation is kept. The backup writes
// emoji as two numeric references to UTF-16 surrogates, which XML forbids; the chunks are
// rewritten before the parser sees them, keeping every byte's place, so lines, columns and
// offsets stay those of the file.
#include "exports/smsbackup/SmsBackup.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/OsServices.h"
#include "base/PosixFile.h"
#include "exports/PhoneNumbers.h"

namespace pairloom {

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;
// A character reference longer than this is left to the parser, which rejects a surrogate.
constexpr std::size_t kLongestReference = 32;
// Room to see a reference and the one right after it before a chunk is handed on.
constexpr std::size_t kLookahead = 2 * kLongestReference;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// ---- Surrogate references ------------------------------------------------------------------

struct CharacterReference {
  std::size_t length = 0;  // 0: not a complete reference
  bool hex = false;
  std::uint32_t value = 0;
};

CharacterReference ParseReference(const char* p, std::size_t available) {
  CharacterReference reference;
  if (available < 4 || p[0] != '&' || p[1] != '#') return reference;
  std::size_t i = 2;
  reference.hex = p[2] == 'x';
  if (reference.hex) ++i;
  const std::size_t firstDigit = i;
  std::uint32_t value = 0;
  for (; i < available && i < kLongestReference; ++i) {
    const char c = p[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (reference.hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (reference.hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value * (reference.hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return reference;  // no surrogate; the parser has its say
  }
  if (i == firstDigit || i >= available || p[i] != ';') return reference;
  reference.length = i + 1;
  reference.value = value;
  return reference;
}

bool IsSurrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }
bool IsHighSurrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Writes "&#N;" or "&#xN;" over exactly `length` bytes, the digits padded with zeros (which
// XML allows), so that nothing after it moves.
void WriteReferenceInPlace(char* at, std::size_t length, std::uint32_t value, bool hex) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, hex ? 16 : 10).ptr;
  const std::size_t count = static_cast<std::size_t>(end - digits);
  const std::size_t prefix = hex ? 3 : 2;
  std::memcpy(at, hex ? "&#x" : "&#", prefix);
  const std::size_t padding = length - prefix - 1 - count;
  std::memset(at + prefix, '0', padding);
  std::memcpy(at + prefix + padding, digits, count);
  at[length - 1] = ';';
}

// Rewrites the surrogate references of data[0, size): a pair becomes the one character it
// encodes, a lone one U+FFFD, whose place in the stream is noted. Returns how many bytes are
// ready; the rest (a reference that may go on in the next chunk) is to be handed in again.
std::size_t RewriteSurrogates(char* data, std::size_t size, std::uint64_t streamOffset, bool final,
                              std::deque<std::uint64_t>& loneSurrogates) {
  std::size_t i = 0;
  while (i < size) {
    const void* found = std::memchr(data + i, '&', size - i);
    if (found == nullptr) return size;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (!final && size - at < kLookahead) return at;
    const CharacterReference first = ParseReference(data + at, size - at);
    if (first.length == 0 || !IsSurrogate(first.value)) {
      i = at + 1;
      continue;
    }
    if (IsHighSurrogate(first.value)) {
      const CharacterReference second =
          ParseReference(data + at + first.length, size - at - first.length);
      if (second.length != 0 && IsLowSurrogate(second.value)) {
        const std::uint32_t character =
            0x10000 + ((first.value - 0xD800) << 10) + (second.value - 0xDC00);
        // Two references take at least 16 bytes, the character at most 10 in decimal.
        WriteReferenceInPlace(data + at, first.length + second.length, character, false);
        i = at + first.length + second.length;
        continue;
      }
    }
    // Four hex or five decimal digits at least, as FFFD and 65533 need.
    WriteReferenceInPlace(data + at, first.length, 0xFFFD, first.hex);
    loneSurrogates.push_back(streamOffset + at);
    i = at + first.length;
  }
  return size;
}

// ---- Small helpers ---------------------------------------------------------------------------

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
template <typename Value>
using StringMap = std::unordered_map<std::string, Value, TransparentHash, std::equal_to<>>;

std::string Flattened(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return flat;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A content type without its parameters ("text/plain; charset=utf-8" -> "text/plain").
std::string_view BareContentType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type;
}

std::string UtcText(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::uint64_t Fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t RecordHash(std::string_view key, Direction direction, std::int64_t time,
                         std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  hash = Fnv1a(hash, key);
  const char tail[9] = {
      static_cast<char>(direction),  static_cast<char>(time),       static_cast<char>(time >> 8),
      static_cast<char>(time >> 16), static_cast<char>(time >> 24), static_cast<char>(time >> 32),
      static_cast<char>(time >> 40), static_cast<char>(time >> 48), static_cast<char>(time >> 56)};
  hash = Fnv1a(hash, std::string_view(tail, sizeof tail));
  return Fnv1a(hash, text);
}

// The attributes libxml2 hands a SAX2 start tag: name, prefix, namespace, value, value's end.
class Attributes {
 public:
  Attributes(const xmlChar** attributes, int count) : attributes_(attributes), count_(count) {}
  std::optional<std::string_view> Get(std::string_view name) const {
    for (int i = 0; i < count_; ++i) {
      const xmlChar** a = attributes_ + 5 * i;
      if (name == reinterpret_cast<const char*>(a[0])) {
        return std::string_view(reinterpret_cast<const char*>(a[3]),
                                static_cast<std::size_t>(a[4] - a[3]));
      }
    }
    return std::nullopt;
  }
  std::string_view Text(std::string_view name) const { return Get(name).value_or(""); }

 private:
  const xmlChar** attributes_;
  int count_;
};

void InitialiseLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// ---- The reader ------------------------------------------------------------------------------

enum class Kept { kSent, kReceived, kDraft, kOutbox, kFailed, kQueued, kOther };

Kept KeptOf(std::optional<std::int64_t> type) {
  switch (type.value_or(-1)) {
    case 1:
      return Kept::kReceived;
    case 2:
      return Kept::kSent;
    case 3:
      return Kept::kDraft;
    case 4:
      return Kept::kOutbox;
    case 5:
      return Kept::kFailed;
    case 6:
      return Kept::kQueued;
    default:
      return Kept::kOther;
  }
}

class BackupReader {
 public:
  // With `wanted` null the reader lists every conversation; otherwise it keeps the messages of
  // the conversation with that key.
  BackupReader(const std::string& path, const std::string& region, const std::string* wanted,
               OnFault onFault)
      : path_(path), region_(region), wanted_(wanted), onFault_(onFault) {}

  void Run(const ParseProgress& progress);

  ExportListing TakeListing();
  ConversationMessages TakeConversation();

 private:
  struct ConversationTally {
    Conversation conversation;
  };
  struct Part {
    std::int64_t seq = 0;
    std::string piece;
  };
  struct PendingMms {
    std::string address;
    std::string key;
    bool keepParts = false;
    std::optional<std::int64_t> date;
    Kept kept = Kept::kOther;
    std::string contactName;
    std::uint64_t line = 0;
    std::vector<Part> parts;
    std::set<std::string> otherAddresses;
    std::size_t loneSurrogates = 0;
  };
  struct Message {
    std::string_view key;  // from the key cache, which outlives the read
    bool group = false;
    std::string_view contactName;
    Kept kept = Kept::kOther;
    std::int64_t time = 0;
    std::int64_t senderTime = 0;
    std::uint64_t line = 0;
    std::size_t loneSurrogates = 0;
  };

  static void OnStart(void* self, const xmlChar* name, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int count, int, const xmlChar** attributes) {
    static_cast<BackupReader*>(self)->Start(reinterpret_cast<const char*>(name),
                                            Attributes(attributes, count));
  }
  static void OnEnd(void* self, const xmlChar* name, const xmlChar*, const xmlChar*) {
    static_cast<BackupReader*>(self)->End(reinterpret_cast<const char*>(name));
  }
  static void OnError(void* self, xmlErrorPtr error) {
    static_cast<BackupReader*>(self)->Error(*error);
  }

  void Start(std::string_view name, const Attributes& attributes);
  void End(std::string_view name);
  void Error(const xmlError& error);
  std::size_t TakeLoneSurrogates();
  const std::string& KeyOf(std::string_view address);
  std::string GroupKeyOf(std::string_view address);
  void Sms(const Attributes& attributes);
  void FinishMms();
  // The message is counted or kept; `text` is built only when it is kept.
  void Take(const Message& message, const std::function<std::string()>& text);
  void Warn(std::string message);
  [[noreturn]] void Fail(const std::string& message) const;

  const std::string& path_;
  const std::string& region_;
  const std::string* wanted_;
  OnFault onFault_;
  xmlParserCtxtPtr parser_ = nullptr;

  int depth_ = 0;
  bool rootSeen_ = false;
  bool notABackup_ = false;
  std::string rootName_;
  std::size_t records_ = 0;  // messages of any type and conversation
  std::optional<PendingMms> mms_;
  std::deque<std::uint64_t> loneSurrogates_;
  std::optional<std::string> fault_;  // the parser's first fatal error, with its place

  StringMap<std::string> keys_;  // address as written -> conversation key
  ExportCounts counts_;
  std::vector<ExportProblem> problems_;
  bool cutShort_ = false;

  // Listing
  StringMap<std::size_t> conversationIndex_;
  std::vector<Conversation> conversations_;
  struct RecordTag {
    std::uint64_t hash;
    std::uint32_t conversation;
    Direction direction;
  };
  std::vector<RecordTag> recordTags_;

  // One conversation
  std::vector<ExportedMessage> messages_;
  std::unordered_multimap<std::uint64_t, std::size_t> messageByHash_;
};

[[noreturn]] void BackupReader::Fail(const std::string& message) const {
  throw EExportError(path_ + ": " + message);
}

void BackupReader::Warn(std::string message) {
  problems_.push_back({ExportProblem::Kind::kWarning, std::move(message)});
}

void BackupReader::Error(const xmlError& error) {
  std::string words = error.message != nullptr ? error.message : "malformed XML";
  while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
  const std::string where =
      path_ + ":" + std::to_string(error.line) + ":" + std::to_string(error.int2) + ": ";
  if (error.level == XML_ERR_FATAL) {
    if (!fault_) fault_ = where + words;
  } else {
    Warn(where + words);
  }
}

std::size_t BackupReader::TakeLoneSurrogates() {
  if (loneSurrogates_.empty()) return 0;
  // Everything up to the parser's place belongs to the start tag it has just read.
  const auto consumed = static_cast<std::uint64_t>(xmlByteConsumed(parser_));
  std::size_t count = 0;
  while (!loneSurrogates_.empty() && loneSurrogates_.front() < consumed) {
    loneSurrogates_.pop_front();
    ++count;
  }
  return count;
}

const std::string& BackupReader::KeyOf(std::string_view address) {
  auto found = keys_.find(address);
  if (found == keys_.end()) {
    found = keys_.emplace(std::string(address), ConversationKeyOf(address, region_)).first;
  }
  return found->second;
}

std::string BackupReader::GroupKeyOf(std::string_view address) {
  std::set<std::string> members;
  std::size_t start = 0;
  while (start <= address.size()) {
    std::size_t end = address.find('~', start);
    if (end == std::string_view::npos) end = address.size();
    const std::string& key = KeyOf(address.substr(start, end - start));
    if (!key.empty()) members.insert(key);
    start = end + 1;
  }
  std::string joined;
  for (const std::string& member : members) {
    if (!joined.empty()) joined += ',';
    joined += member;
  }
  return joined;
}

void BackupReader::Start(std::string_view name, const Attributes& attributes) {
  ++depth_;
  if (depth_ == 1) {
    rootSeen_ = true;
    rootName_ = name;
    if (name != "smses") {
      notABackup_ = true;
      xmlStopParser(parser_);
    }
    return;
  }
  if (depth_ == 2) {
    if (name == "sms") {
      Sms(attributes);
    } else if (name == "mms") {
      PendingMms mms;
      mms.address = attributes.Text("address");
      mms.date = ParseInteger(attributes.Text("date"));
      mms.kept = KeptOf(ParseInteger(attributes.Text("msg_box")));
      mms.contactName = attributes.Text("contact_name");
      mms.line = static_cast<std::uint64_t>(xmlSAX2GetLineNumber(parser_));
      mms.loneSurrogates = TakeLoneSurrogates();
      if (mms.address.find('~') == std::string::npos) mms.key = KeyOf(mms.address);
      // Parts are kept for the conversation's own messages only; the addresses may still show
      // a group, which is decided at the end.
      mms.keepParts = wanted_ == nullptr || mms.key == *wanted_;
      mms_ = std::move(mms);
    } else {
      TakeLoneSurrogates();
    }
    return;
  }
  if (!mms_) {
    TakeLoneSurrogates();
    return;
  }
  mms_->loneSurrogates += TakeLoneSurrogates();
  if (name == "part" && mms_->keepParts) {
    const std::string_view type = BareContentType(attributes.Text("ct"));
    if (EqualsIgnoringCase(type, "application/smil")) return;
    Part part;
    part.seq = ParseInteger(attributes.Text("seq")).value_or(0);
    if (EqualsIgnoringCase(type, "text/plain")) {
      part.piece = attributes.Text("text");
    } else {
      part.piece = "[" + std::string(type) + "]";
    }
    mms_->parts.push_back(std::move(part));
  } else if (name == "addr") {
    const std::string_view address = attributes.Text("address");
    // The phone's own side, when it has no number of its own.
    if (address.empty() || address == "insert-address-token") return;
    const std::string& key = KeyOf(address);
    if (key != mms_->key) mms_->otherAddresses.insert(key);
  }
}

void BackupReader::End(std::string_view name) {
  if (depth_ == 2 && name == "mms" && mms_) {
    FinishMms();
    mms_.reset();
  }
  --depth_;
}

void BackupReader::Sms(const Attributes& attributes) {
  ++records_;
  Message message;
  message.loneSurrogates = TakeLoneSurrogates();
  message.line = static_cast<std::uint64_t>(xmlSAX2GetLineNumber(parser_));
  const std::string_view address = attributes.Text("address");
  std::string groupKey;
  if (address.find('~') != std::string_view::npos) {
    groupKey = GroupKeyOf(address);
    message.key = groupKey;
    message.group = true;
  } else {
    message.key = KeyOf(address);
  }
  message.kept = KeptOf(ParseInteger(attributes.Text("type")));
  const std::optional<std::int64_t> date = ParseInteger(attributes.Text("date"));
  if (!date) {
    Warn(path_ + ":" + std::to_string(message.line) + ": an sms without a valid date, left out");
    return;
  }
  message.time = *date;
  message.senderTime = *date;
  if (message.kept == Kept::kReceived) {
    const std::optional<std::int64_t> sent = ParseInteger(attributes.Text("date_sent"));
    if (sent && *sent > 0) message.senderTime = *sent;
  }
  message.contactName = attributes.Text("contact_name");
  Take(message, [&] { return Flattened(attributes.Text("body")); });
}

void BackupReader::FinishMms() {
  ++records_;
  PendingMms& mms = *mms_;
  Message message;
  message.line = mms.line;
  message.loneSurrogates = mms.loneSurrogates;
  message.kept = mms.kept;
  message.contactName = mms.contactName;
  std::string groupKey;
  if (mms.address.find('~') != std::string::npos) {
    groupKey = GroupKeyOf(mms.address);
  } else if (mms.otherAddresses.size() > 1) {
    // Several people besides the one named: the owner is among them, but not known by number.
    std::set<std::string> members = mms.otherAddresses;
    if (!mms.key.empty()) members.insert(mms.key);
    for (const std::string& member : members) {
      if (!groupKey.empty()) groupKey += ',';
      groupKey += member;
    }
  }
  if (!groupKey.empty()) {
    message.key = groupKey;
    message.group = true;
  } else {
    message.key = mms.key;
  }
  if (!mms.date) {
    Warn(path_ + ":" + std::to_string(mms.line) + ": an mms without a valid date, left out");
    return;
  }
  message.time = *mms.date;
  message.senderTime = *mms.date;
  Take(message, [&] {
    std::stable_sort(mms.parts.begin(), mms.parts.end(),
                     [](const Part& a, const Part& b) { return a.seq < b.seq; });
    std::string text;
    for (std::size_t i = 0; i < mms.parts.size(); ++i) {
      if (i > 0) text += '\n';
      text += mms.parts[i].piece;
    }
    return Flattened(text);
  });
}

void BackupReader::Take(const Message& message, const std::function<std::string()>& text) {
  const bool wanted = wanted_ == nullptr || message.key == *wanted_;
  if (!wanted) return;
  if (message.loneSurrogates > 0) {
    Warn(path_ + ": message of " + DisplayNumberOf(message.key) + " at " + UtcText(message.time) +
         ": lone surrogate replaced by U+FFFD");
  }
  switch (message.kept) {
    case Kept::kDraft:
      ++counts_.drafts;
      return;
    case Kept::kOutbox:
      ++counts_.outbox;
      return;
    case Kept::kFailed:
      ++counts_.failed;
      return;
    case Kept::kQueued:
      ++counts_.queued;
      return;
    case Kept::kOther:
      ++counts_.otherTypes;
      Warn(path_ + ":" + std::to_string(message.line) + ": a message of an unknown type, left out");
      return;
    case Kept::kSent:
    case Kept::kReceived:
      break;
  }
  const Direction direction = message.kept == Kept::kSent ? Direction::kSent : Direction::kReceived;

  if (wanted_ != nullptr) {
    ExportedMessage kept;
    kept.time = message.time;
    kept.senderTime = message.senderTime;
    kept.direction = direction;
    kept.text = text();
    kept.line = message.line;
    const std::uint64_t hash = RecordHash({}, direction, kept.time, kept.text);
    const auto [first, last] = messageByHash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      const ExportedMessage& earlier = messages_[it->second];
      if (earlier.direction == direction && earlier.time == kept.time &&
          earlier.text == kept.text) {
        ++counts_.repeated;
        return;
      }
    }
    messageByHash_.emplace(hash, messages_.size());
    messages_.push_back(std::move(kept));
    return;
  }

  auto [entry, added] = conversationIndex_.try_emplace(std::string(message.key), 0);
  if (added) {
    entry->second = conversations_.size();
    Conversation conversation;
    conversation.key = message.key;
    conversation.number = DisplayNumberOf(message.key);
    conversation.group = message.group;
    conversation.first = message.time;
    conversation.last = message.time;
    conversations_.push_back(std::move(conversation));
  }
  Conversation& conversation = conversations_[entry->second];
  if (conversation.contactName.empty() && message.contactName != "(Unknown)") {
    conversation.contactName = message.contactName;
  }
  (direction == Direction::kSent ? conversation.sent : conversation.received) += 1;
  conversation.first = std::min(conversation.first, message.time);
  conversation.last = std::max(conversation.last, message.time);
  // A repeat is known by its hash; the listing keeps no texts.
  recordTags_.push_back({RecordHash(message.key, direction, message.time, text()),
                         static_cast<std::uint32_t>(entry->second), direction});
}

void BackupReader::Run(const ParseProgress& progress) {
  InitialiseLibxml();
  FileDescriptor file(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) Fail("cannot be read: " + SysErrorMessage(errno));
  struct stat status {};
  if (fstat(file.get(), &status) != 0) Fail("cannot be read: " + SysErrorMessage(errno));
  // A FIFO or a device would block or never end; a folder is not an export.
  if (!S_ISREG(status.st_mode)) Fail("not an SMS backup (not a regular file)");
  fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  const auto total = static_cast<std::uint64_t>(status.st_size);

  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = &BackupReader::OnStart;
  handler.endElementNs = &BackupReader::OnEnd;
  handler.serror = &BackupReader::OnError;
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(
      xmlCreatePushParserCtxt(&handler, this, nullptr, 0, path_.c_str()), &xmlFreeParserCtxt);
  if (!parser) Fail("cannot be read: out of memory");
  parser_ = parser.get();
  // Huge: pictures sit in attributes; no network, and no entities of a DTD are expanded.
  xmlCtxtUseOptions(parser_, XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOWARNING);

  std::vector<char> buffer(kChunkSize + kLookahead);
  std::size_t carried = 0;
  std::uint64_t streamOffset = 0;  // of buffer[0]
  std::uint64_t done = 0;
  auto lastReport = std::chrono::steady_clock::now();
  bool anyBytes = false;
  for (;;) {
    const ssize_t got = read(file.get(), buffer.data() + carried, buffer.size() - carried);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("cannot be read: " + SysErrorMessage(errno));
    }
    if (got > 0) anyBytes = true;
    const bool final = got == 0;
    const std::size_t size = carried + static_cast<std::size_t>(got);
    const std::size_t ready =
        RewriteSurrogates(buffer.data(), size, streamOffset, final, loneSurrogates_);
    if (!anyBytes) Fail("empty");
    xmlParseChunk(parser_, buffer.data(), static_cast<int>(ready), final ? 1 : 0);
    done += static_cast<std::uint64_t>(got);
    if (notABackup_ || fault_ || final) break;
    carried = size - ready;
    std::memmove(buffer.data(), buffer.data() + ready, carried);
    streamOffset += ready;
    if (progress) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReport >= kProgressInterval) {
        lastReport = now;
        progress(done, std::max(total, done));
      }
    }
  }
  if (notABackup_) Fail("not an SMS backup (its root element is <" + rootName_ + ">, not <smses>)");
  if (fault_) {
    if (!rootSeen_) Fail("not an SMS backup (" + fault_->substr(path_.size() + 1) + ")");
    if (onFault_ == OnFault::kFail) throw EExportError(*fault_);
    problems_.push_back({ExportProblem::Kind::kError, *fault_});
    cutShort_ = true;
  }
  if (records_ == 0 && !cutShort_) Fail("the backup holds no messages");
  if (progress) progress(done, std::max(total, done));
}

ExportListing BackupReader::TakeListing() {
  // Repeats: equal tags after sorting; all but the first of each run are taken off the counts.
  std::sort(recordTags_.begin(), recordTags_.end(),
            [](const RecordTag& a, const RecordTag& b) { return a.hash < b.hash; });
  for (std::size_t i = 1; i < recordTags_.size(); ++i) {
    if (recordTags_[i].hash != recordTags_[i - 1].hash) continue;
    Conversation& conversation = conversations_[recordTags_[i].conversation];
    (recordTags_[i].direction == Direction::kSent ? conversation.sent : conversation.received) -= 1;
    ++counts_.repeated;
  }
  std::stable_sort(conversations_.begin(), conversations_.end(),
                   [](const Conversation& a, const Conversation& b) {
                     return a.sent + a.received > b.sent + b.received;
                   });
  ExportListing listing;
  listing.conversations = std::move(conversations_);
  listing.counts = counts_;
  listing.problems = std::move(problems_);
  return listing;
}

ConversationMessages BackupReader::TakeConversation() {
  ConversationMessages result;
  result.messages = std::move(messages_);
  result.counts = counts_;
  result.problems = std::move(problems_);
  result.cutShort = cutShort_;
  return result;
}

// Past a byte-order mark, white space, the XML declaration, comments, processing instructions
// and a document type declaration; npos when the prolog does not end within `text`.
std::size_t StartOfRootElement(std::string_view text) {
  std::size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (;;) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
      ++i;
    }
    if (i >= text.size()) return std::string_view::npos;
    const std::string_view rest = text.substr(i);
    std::string_view end;
    if (rest.substr(0, 4) == "<!--") {
      end = "-->";
    } else if (rest.substr(0, 2) == "<?") {
      end = "?>";
    } else if (rest.substr(0, 9) == "<!DOCTYPE") {
      end = ">";
    } else {
      return i;
    }
    const std::size_t close = rest.find(end, 2);
    if (close == std::string_view::npos) return std::string_view::npos;
    i += close + end.size();
  }
}

}  // namespace

bool LooksLikeSmsBackup(std::string_view firstBytes) {
  const std::size_t start = StartOfRootElement(firstBytes);
  if (start == std::string_view::npos) return false;
  const std::string_view root = firstBytes.substr(start);
  if (root.substr(0, 6) != "<smses" || root.size() < 7) return false;
  const char after = root[6];
  return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' ||
         after == '\n';
}

ExportListing ListSmsBackup(const std::string& path, const std::string& region,
                            const ParseProgress& progress, OnFault onFault) {
  BackupReader reader(path, region, nullptr, onFault);
  reader.Run(progress);
  return reader.TakeListing();
}

ConversationMessages ReadSmsBackupConversation(const std::string& path, const std::string& key,
                                               const std::string& region,
                                               const ParseProgress& progress, OnFault onFault) {
  BackupReader reader(path, region, &key, onFault);
  reader.Run(progress);
  return reader.TakeConversation();
}

}  // namespace pairloom
