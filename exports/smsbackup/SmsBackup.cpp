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
#include <unordered_set>

#include "base/OsServices.h"
#include "base/PosixFile.h"
#include "exports/PhoneNumbers.h"
#include "exports/ZipArchive.h"
#include "exports/smszip/NdjsonRecords.h"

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

// ---- What one element may hold ----------------------------------------------------------------

// libxml2's time for a start tag grows with the square of its attributes, and it holds all of
// them at once: a record is bounded before the parser sees it. A record has a few dozen
// attributes and its texts a few KiB; an MMS part's picture (`data`) is not counted, as the
// reader skips it.
constexpr std::size_t kMostAttributes = 256;
constexpr std::size_t kMostAttributeBytes = std::size_t{8} << 20;

// Follows the markup over the bytes handed to the parser, chunk by chunk, far enough to count
// each start tag's attributes and their bytes. A well-formed file has no '<' inside a value, so
// the distance from one '<' to the next bounds the markup between them: only markup longer than
// kCloseLook is followed byte by byte (a long text, a picture, an attack), all else is passed
// over, looking only at the last '<' within kCloseLook of the one before. A comment, processing
// instruction or CDATA section is passed over whole where its own '<' is the one looked at; a
// '<' inside one may be taken for a tag, which could only be counted past a bound by hundreds
// of quoted values or megabytes after an odd quote in it. Malformed markup is the parser's to
// report; here it only must not be counted wrongly into a bound by well-formed files.
class MarkupBounds {
 public:
  static constexpr std::size_t kWithin = static_cast<std::size_t>(-1);
  // kWithin, or the offset in data[0, size) where the element past a bound starts (0 when it
  // started in an earlier chunk); Words() and Start() then tell which and where.
  std::size_t Scan(const char* data, std::size_t size);
  const std::string& Words() const { return words_; }
  std::uint64_t Start() const { return tagStart_; }  // in the stream

 private:
  // Less than the least room kMostAttributes can take (` a=""` each), far more than a record's
  // start tag without its texts.
  static constexpr std::size_t kCloseLook = 1024;
  enum class State {
    kText,
    kOpened,
    kBang,
    kBangDash,
    kComment,
    kProcessing,
    kCData,
    kDeclaration,
    kEndTag,
    kTag,
    kValue,
  };
  // Byte by byte from data[i] (data[0] at `base` in the stream) until the markup ends (back in
  // text), the bytes end or a bound is passed; returns where it stopped, or kWithin past a
  // bound (Words() set).
  std::size_t Follow(const char* data, std::size_t size, std::size_t i, std::uint64_t base);
  // From the '<' at `open` (in the stream), byte by byte.
  std::size_t FollowFrom(std::uint64_t open, std::uint64_t chunkStart);
  std::size_t Exceeded(std::string words);
  // Whether the value opening at data[quote] is a `data` attribute's (a picture, not counted).
  bool NamedData(const char* data, std::size_t quote) const;
  void KeepTail(const char* data, std::size_t size);

  bool following_ = false;  // byte by byte, in state_
  bool open_ = false;       // a '<' seen at lastOpen_, its markup not yet passed
  std::uint64_t lastOpen_ = 0;
  std::string held_;  // the bytes from lastOpen_ to the end of the chunks before, if open_
  std::uint64_t chunkStart_ = 0;
  State state_ = State::kText;
  std::uint64_t tagStart_ = 0;  // of the start tag followed
  std::size_t attributes_ = 0, bytes_ = 0;
  std::string tail_;  // the last bytes followed before these, to see an attribute's name
  bool valueCounts_ = true;
  char quote_ = '"';
  int run_ = 0;    // '-' or ']' in a row, in a comment or CDATA
  int depth_ = 0;  // of '[' in a declaration
  char declarationQuote_ = 0;
  std::string words_;
};

bool MarkupBounds::NamedData(const char* data, std::size_t quote) const {
  // Back over `data = `, into the bytes before these where the name began there.
  const auto at = [&](std::size_t back) -> char {
    if (back <= quote) return data[quote - back];
    back -= quote;
    return back <= tail_.size() ? tail_[tail_.size() - back] : ' ';
  };
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t back = 1;
  while (back < 16 && space(at(back))) ++back;
  if (at(back) != '=') return false;
  ++back;
  while (back < 24 && space(at(back))) ++back;
  return at(back) == 'a' && at(back + 1) == 't' && at(back + 2) == 'a' && at(back + 3) == 'd' &&
         space(at(back + 4));
}

void MarkupBounds::KeepTail(const char* data, std::size_t size) {
  constexpr std::size_t kTail = 32;
  if (size >= kTail) {
    tail_.assign(data + size - kTail, kTail);
  } else {
    tail_.append(data, size);
    if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
  }
}

std::size_t MarkupBounds::Exceeded(std::string words) {
  words_ = std::move(words);
  return kWithin;
}

std::size_t MarkupBounds::Scan(const char* data, std::size_t size) {
  const std::uint64_t chunkStart = chunkStart_;
  chunkStart_ += size;
  const auto exceeded = [&] {
    return tagStart_ >= chunkStart ? static_cast<std::size_t>(tagStart_ - chunkStart) : 0;
  };
  std::size_t i = 0;
  while (i < size) {
    if (following_) {
      i = Follow(data, size, i, chunkStart);
      if (i == kWithin) return exceeded();
      continue;
    }
    std::size_t next;
    if (open_) {
      // Only the last '<' short of the bound matters: the markup before it is short, whatever
      // it is, and one call looks past several elements.
      const std::uint64_t bound = lastOpen_ + kCloseLook;  // held_ is shorter: past chunkStart
      const bool boundInChunk = bound - chunkStart <= size;
      const std::size_t windowEnd = boundInChunk ? bound - chunkStart : size;
      const void* last = i < windowEnd ? memrchr(data + i, '<', windowEnd - i) : nullptr;
      if (last == nullptr) {
        if (boundInChunk) {
          i = FollowFrom(lastOpen_, chunkStart);
          if (i == kWithin) return exceeded();
          continue;
        }
        if (lastOpen_ >= chunkStart) {
          held_.assign(data + (lastOpen_ - chunkStart), size - (lastOpen_ - chunkStart));
        } else {
          held_.append(data + i, size - i);
        }
        return kWithin;
      }
      next = static_cast<std::size_t>(static_cast<const char*>(last) - data);
    } else {
      const void* found = std::memchr(data + i, '<', size - i);
      if (found == nullptr) return kWithin;
      next = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    }
    i = next;
    const char second = i + 1 < size ? data[i + 1] : '\0';
    if (second != '!' && second != '?') {
      // A start or end tag, followed byte by byte only if it runs long.
      open_ = true;
      lastOpen_ = chunkStart + i;
      ++i;
      continue;
    }
    // Comments, processing instructions and CDATA may hold '<': passed over to their ends, or
    // followed byte by byte where the end is not in sight (a declaration, a long one).
    open_ = false;
    const std::string_view rest(data + i, size - i);
    std::string_view closing;
    if (second == '?') {
      closing = "?>";
    } else if (rest.substr(0, 4) == "<!--") {
      closing = "-->";
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      closing = "]]>";
    }
    const std::size_t close = closing.empty() ? std::string_view::npos : rest.find(closing, 2);
    if (close == std::string_view::npos) {
      i = FollowFrom(chunkStart + i, chunkStart);
      if (i == kWithin) return exceeded();
    } else {
      i += close + closing.size();
    }
  }
  if (open_ && lastOpen_ >= chunkStart)
    held_.assign(data + (lastOpen_ - chunkStart), size - (lastOpen_ - chunkStart));
  return kWithin;
}

std::size_t MarkupBounds::FollowFrom(std::uint64_t open, std::uint64_t chunkStart) {
  following_ = true;
  state_ = State::kText;
  tagStart_ = open;
  open_ = false;
  if (open < chunkStart) {
    // Its first bytes came in the chunks before, held as they were.
    const std::string held = std::move(held_);
    held_.clear();
    if (Follow(held.data(), held.size(), 0, open) == kWithin) return kWithin;
    return 0;
  }
  return static_cast<std::size_t>(open - chunkStart);
}

std::size_t MarkupBounds::Follow(const char* data, std::size_t size, std::size_t i,
                                 std::uint64_t base) {
  while (i < size) {
    const char c = data[i];
    switch (state_) {
      case State::kText:
        if (c != '<') {
          following_ = false;  // the markup followed has ended
          return i;
        }
        tagStart_ = base + i;
        state_ = State::kOpened;
        break;
      case State::kOpened:
        if (c == '!') {
          state_ = State::kBang;
        } else if (c == '?') {
          state_ = State::kProcessing;
          run_ = 0;
        } else if (c == '/') {
          state_ = State::kEndTag;
        } else {
          state_ = State::kTag;
          attributes_ = bytes_ = 0;
          continue;  // the element's name is read as names are
        }
        break;
      case State::kBang:
        state_ = c == '-' ? State::kBangDash : c == '[' ? State::kCData : State::kDeclaration;
        run_ = depth_ = 0;
        declarationQuote_ = 0;
        if (state_ == State::kDeclaration) continue;
        break;
      case State::kBangDash:
        state_ = c == '-' ? State::kComment : State::kDeclaration;
        run_ = 0;
        if (state_ == State::kDeclaration) continue;
        break;
      case State::kComment:
        if (c == '>' && run_ >= 2) state_ = State::kText;
        run_ = c == '-' ? run_ + 1 : 0;
        break;
      case State::kCData:
        if (c == '>' && run_ >= 2) state_ = State::kText;
        run_ = c == ']' ? run_ + 1 : 0;
        break;
      case State::kProcessing:
        if (c == '>' && run_ > 0) state_ = State::kText;
        run_ = c == '?' ? 1 : 0;
        break;
      case State::kDeclaration:
        if (declarationQuote_ != 0) {
          if (c == declarationQuote_) declarationQuote_ = 0;
        } else if (c == '"' || c == '\'') {
          declarationQuote_ = c;
        } else if (c == '[') {
          ++depth_;
        } else if (c == ']') {
          --depth_;
        } else if (c == '>' && depth_ <= 0) {
          state_ = State::kText;
        }
        break;
      case State::kEndTag:
        if (c == '>') state_ = State::kText;
        break;
      case State::kTag: {
        // To the next quote or '>': names, '=' and spaces need no look of their own.
        while (i < size && data[i] != '"' && data[i] != '\'' && data[i] != '>') ++i;
        if (i == size) {
          KeepTail(data, size);
          return size;
        }
        if (data[i] == '>') {
          state_ = State::kText;
          break;
        }
        quote_ = data[i];
        valueCounts_ = !NamedData(data, i);
        state_ = State::kValue;
        if (++attributes_ > kMostAttributes)
          return Exceeded("an element with more than " + std::to_string(kMostAttributes) +
                          " attributes");
        break;
      }
      case State::kValue: {
        const void* end = std::memchr(data + i, quote_, size - i);
        const std::size_t stop =
            end == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(end) - data);
        if (valueCounts_) bytes_ += stop - i;
        if (bytes_ > kMostAttributeBytes)
          return Exceeded("an element whose attributes hold more than " +
                          std::to_string(kMostAttributeBytes >> 20) + " MiB");
        if (end == nullptr) return size;
        i = stop;
        state_ = State::kTag;
        break;
      }
    }
    ++i;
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

std::string_view Trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

void Flatten(std::string& text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// A group's key joins its members' keys with ','; no number's key holds one.
bool IsGroupKey(std::string_view key) { return key.find(',') != std::string_view::npos; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Two spellings of one number that no region joined ("89123456789" and "+79123456789" when the
// locale names no territory): the same last ten digits, or all of a shorter number's seven.
bool SameSubscriber(std::string_view a, std::string_view b) {
  std::string digitsA, digitsB;
  for (char c : a) {
    if (c >= '0' && c <= '9') digitsA += c;
  }
  for (char c : b) {
    if (c >= '0' && c <= '9') digitsB += c;
  }
  const std::size_t compared = std::min<std::size_t>({digitsA.size(), digitsB.size(), 10});
  return compared >= 7 &&
         digitsA.substr(digitsA.size() - compared) == digitsB.substr(digitsB.size() - compared);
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

std::uint64_t RecordHash(std::string_view key, Direction direction, std::int64_t time,
                         std::string_view text) {
  const auto mix = [](std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
  };
  std::uint64_t hash = std::hash<std::string_view>{}(text);
  hash = mix(hash, std::hash<std::string_view>{}(key));
  hash = mix(hash, static_cast<std::uint64_t>(time));
  return mix(hash, static_cast<std::uint64_t>(direction));
}

// The names the reader looks for, as the parser's dictionary holds them: libxml2 hands every
// element's and attribute's name from that dictionary, so one name is always one pointer and
// a comparison costs no string compare.
struct Names {
  explicit Names(xmlDictPtr dictionary) {
    const auto intern = [&](const char* name) {
      return xmlDictLookup(dictionary, reinterpret_cast<const xmlChar*>(name), -1);
    };
    smses = intern("smses");
    sms = intern("sms");
    mms = intern("mms");
    part = intern("part");
    addr = intern("addr");
    address = intern("address");
    date = intern("date");
    dateSent = intern("date_sent");
    type = intern("type");
    body = intern("body");
    contactName = intern("contact_name");
    msgBox = intern("msg_box");
    contentType = intern("ct");
    seq = intern("seq");
    text = intern("text");
  }
  const xmlChar *smses, *sms, *mms, *part, *addr;
  const xmlChar *address, *date, *dateSent, *type, *body, *contactName, *msgBox, *contentType, *seq,
      *text;
};

// The attributes libxml2 hands a SAX2 start tag: name, prefix, namespace, value, value's end.
class Attributes {
 public:
  Attributes(const xmlChar** attributes, int count) : attributes_(attributes), count_(count) {}
  std::optional<std::string_view> Get(const xmlChar* name) const {
    for (int i = 0; i < count_; ++i) {
      const xmlChar** a = attributes_ + 5 * i;
      if (a[0] == name) {
        return std::string_view(reinterpret_cast<const char*>(a[3]),
                                static_cast<std::size_t>(a[4] - a[3]));
      }
    }
    return std::nullopt;
  }
  std::string_view Text(const xmlChar* name) const { return Get(name).value_or(""); }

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
  // What a read keeps: the list of every conversation, one conversation's messages by its
  // key, or both, with the messages of each conversation that WHO may choose.
  struct Aim {
    bool list = false;
    const std::string* key = nullptr;
    std::optional<std::string_view> who;
  };
  BackupReader(const std::string& path, const std::string& region, Aim aim, OnFault onFault)
      : path_(path), region_(region), aim_(aim), onFault_(onFault) {
    if (aim_.who) {
      whoKey_ = ConversationKeyOf(*aim_.who, region_);
      whoName_ = Trimmed(*aim_.who);
    }
  }

  void Run(const ParseProgress& progress);

  ExportListing TakeListing();
  // After the first few unreadable records told one by one, how many there were in all.
  void AddUnreadableTotal(std::vector<ExportProblem>& problems) const;
  // The messages kept for `key`; false when they were not kept from its first message on.
  bool HasWholeConversation(const std::string& key) const;
  ConversationMessages TakeConversation(const std::string& key);

 private:
  struct KeptConversation {
    std::vector<ExportedMessage> messages;
    ExportCounts counts;
    bool fromItsFirstMessage = true;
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
  // What one spelling of an address stands for, and what the read found of its conversation:
  // looked up once a record by the spelling, not again by the key.
  struct Spelling {
    static constexpr std::size_t kUnlisted = static_cast<std::size_t>(-1);
    std::string key;
    std::size_t conversation = kUnlisted;  // in conversations_, once a message of it is listed
    // KeptFor's last answer for this key while kept_ held what it holds at keptVersion_; where
    // the answer was none, it was for a message named nameAsked.
    std::uint64_t keptVersion = 0;
    KeptConversation* kept = nullptr;
    std::string nameAsked;
  };
  struct Message {
    std::string_view key;          // from the key cache, which outlives the read
    Spelling* spelling = nullptr;  // of a message to one address; none for a group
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
    static_cast<BackupReader*>(self)->Start(name, Attributes(attributes, count));
  }
  static void OnEnd(void* self, const xmlChar* name, const xmlChar*, const xmlChar*) {
    static_cast<BackupReader*>(self)->End(name);
  }
  static void OnError(void* self, xmlErrorPtr error) {
    static_cast<BackupReader*>(self)->Error(*error);
  }

  void Start(const xmlChar* name, const Attributes& attributes);
  void End(const xmlChar* name);
  void Error(const xmlError& error);
  // Whether the parser's input holds nothing but blanks after its place.
  bool NothingLeftToParse() const;
  std::size_t TakeLoneSurrogates();
  Spelling& SpellingOf(std::string_view address);
  const std::string& KeyOf(std::string_view address) { return SpellingOf(address).key; }
  std::string GroupKeyOf(std::string_view address);
  void Sms(const Attributes& attributes);
  void FinishMms();
  // The message is counted or kept; `text` is as the export has it, before flattening.
  void Take(const Message& message, std::string_view text);
  KeptConversation* KeptFor(std::string_view key, std::string_view contactName, bool group);
  // KeptFor, answered from the spelling's last answer while that still holds.
  KeptConversation* KeptFor(const Message& message);
  bool MayKeep(std::string_view key) const;
  // A problem of one conversation (by key), or of the whole file (no key).
  void Warn(std::string message, std::string_view key = {});
  [[noreturn]] void Fail(const std::string& message, ExportFailure failure) const;
  [[noreturn]] void FailUnreadable(int error) const;
  // The line and column of a byte of the file, its lines counted only when a fault needs them.
  struct FilePlace {
    std::uint64_t line = 1, column = 1;
  };
  FilePlace PlaceInFile(int file, std::uint64_t offset) const;
  // A record on `line` that gives no message, as a malformed element would end the read: an
  // error that fails the read, or, when keeping what was read, is told and counted while the
  // rest is read.
  void UnreadableRecord(std::uint64_t line, const std::string& words);

  const std::string& path_;
  const std::string& region_;
  Aim aim_;
  std::string whoKey_, whoName_;
  bool secondConversation_ = false;  // an empty WHO met more than one conversation
  OnFault onFault_;
  xmlParserCtxtPtr parser_ = nullptr;
  std::optional<Names> names_;

  int depth_ = 0;
  bool rootSeen_ = false;
  bool notABackup_ = false;
  std::string rootName_;
  std::size_t records_ = 0;  // messages of any type and conversation
  std::optional<PendingMms> mms_;
  std::deque<std::uint64_t> loneSurrogates_;
  std::optional<std::string> fault_;  // the parser's first fatal error, with its place
  ExportFailure faultFailure_;        // the same, told apart
  // The last push, the one that tells the parser there is no more, is under way: a fault there
  // with nothing but blanks left after the parser's place is the file breaking off.
  bool finalPush_ = false;
  // The innermost element open, for a file cut short, and the root: names in the parser's
  // dictionary, which lives as long as the parser.
  const char* openElement_ = "";
  const char* rootElement_ = "";

  StringMap<Spelling> keys_;       // address as written -> conversation key
  std::uint64_t keptVersion_ = 1;  // counts the changes of kept_
  ExportCounts counts_;            // of the whole file
  std::vector<std::pair<std::string, ExportProblem>> problems_;  // with their conversation's key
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

  // The conversations whose messages are kept
  StringMap<KeptConversation> kept_;
};

[[noreturn]] void BackupReader::Fail(const std::string& message, ExportFailure failure) const {
  failure.file = path_;
  throw EExportUnusable(path_ + ": " + message, std::move(failure));
}

[[noreturn]] void BackupReader::FailUnreadable(int error) const {
  const std::string words = SysErrorMessage(error);
  Fail("cannot be read: " + words, {ExportFailure::Kind::kCannotRead, {}, 0, 0, {}, words});
}

// Enough to see what is wrong; the rest are only counted, so that a file of nothing else
// costs no memory for its errors.
constexpr std::size_t kUnreadableRecordsTold = 10;

void BackupReader::UnreadableRecord(std::uint64_t line, const std::string& words) {
  const std::string message = path_ + ":" + std::to_string(line) + ": " + words;
  if (onFault_ == OnFault::kFail)
    throw EExportError(message, {ExportFailure::Kind::kMalformed, path_, line, 0, {}, words});
  if (++counts_.unreadable <= kUnreadableRecordsTold)
    problems_.push_back({std::string(), {ExportProblem::Kind::kError, message + ", left out"}});
}

BackupReader::FilePlace BackupReader::PlaceInFile(int file, std::uint64_t offset) const {
  std::uint64_t line = 1, column = 1;
  char block[1 << 16];
  for (std::uint64_t at = 0; at < offset;) {
    const ssize_t got = pread(file, block, std::min<std::uint64_t>(sizeof block, offset - at),
                              static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (block[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    at += static_cast<std::uint64_t>(got);
  }
  return {line, column};
}

void BackupReader::Warn(std::string message, std::string_view key) {
  problems_.push_back({std::string(key), {ExportProblem::Kind::kWarning, std::move(message)}});
}

bool BackupReader::MayKeep(std::string_view key) const {
  return aim_.list || (aim_.key != nullptr && key == *aim_.key) || aim_.who.has_value();
}

BackupReader::KeptConversation* BackupReader::KeptFor(std::string_view key,
                                                      std::string_view contactName, bool group) {
  if (aim_.key != nullptr) {
    if (key != *aim_.key) return nullptr;
    const auto [found, added] = kept_.try_emplace(std::string(key));
    if (added) ++keptVersion_;
    return &found->second;
  }
  if (!aim_.who) return nullptr;
  if (auto found = kept_.find(key); found != kept_.end()) return &found->second;
  // Whoever WHO may choose, by the rules of the choice: its number, or its name as written,
  // or in any case. Groups are never chosen.
  if (group) return nullptr;
  if (aim_.who->empty()) {
    // No WHO chooses a backup's only conversation: the first is kept until a second shows.
    if (!kept_.empty() || secondConversation_) {
      secondConversation_ = true;
      kept_.clear();
      ++keptVersion_;
      return nullptr;
    }
    KeptConversation& kept = kept_.try_emplace(std::string(key)).first->second;
    ++keptVersion_;
    kept.fromItsFirstMessage = conversationIndex_.find(key) == conversationIndex_.end();
    return &kept;
  }
  const std::string_view name = Trimmed(contactName);
  if (key != whoKey_ && name != whoName_ && (name.empty() || !EqualsIgnoringCase(name, whoName_))) {
    return nullptr;
  }
  KeptConversation& kept = kept_.try_emplace(std::string(key)).first->second;
  ++keptVersion_;
  kept.fromItsFirstMessage = conversationIndex_.find(key) == conversationIndex_.end();
  return &kept;
}

bool BackupReader::NothingLeftToParse() const {
  const xmlParserInputPtr input = parser_ != nullptr ? parser_->input : nullptr;
  if (input == nullptr || input->cur == nullptr || input->end == nullptr) return false;
  for (const xmlChar* at = input->cur; at < input->end; ++at)
    if (*at != ' ' && *at != '\t' && *at != '\r' && *at != '\n') return false;
  return true;
}

void BackupReader::Error(const xmlError& error) {
  std::string words = error.message != nullptr ? error.message : "malformed XML";
  while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
  const std::string where =
      path_ + ":" + std::to_string(error.line) + ":" + std::to_string(error.int2) + ": ";
  if (error.level == XML_ERR_FATAL) {
    if (fault_) return;
    using Kind = ExportFailure::Kind;
    Kind kind = Kind::kMalformed;
    // At the end of a file cut short after a whole element, the push parser claims extra
    // content after the document, though the root is still open; its words for the same fault
    // in a whole-file parse are these.
    if (error.code == XML_ERR_DOCUMENT_END && depth_ > 0) {
      words = std::string("Premature end of data in tag ") + openElement_;
      kind = depth_ > 1 ? Kind::kEndsInsideRecord : Kind::kEndsAfterRecord;
    } else if (finalPush_ && NothingLeftToParse()) {
      kind = Kind::kEndsInsideRecord;
    }
    // Plain words first, the parser's after them: they name its grammar, not the fault.
    const char* plain = kind == Kind::kEndsInsideRecord  ? "the file ends inside a record"
                        : kind == Kind::kEndsAfterRecord ? "the file ends after a whole record, "
                                                           "without the backup's closing tag"
                                                         : "malformed XML";
    fault_ = where + plain + " (" + words + ")";
    faultFailure_ = ExportFailure{kind,
                                  path_,
                                  static_cast<std::uint64_t>(std::max(error.line, 0)),
                                  static_cast<std::uint64_t>(std::max(error.int2, 0)),
                                  {},
                                  words};
  } else {
    Warn(where + words);  // the file's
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

BackupReader::Spelling& BackupReader::SpellingOf(std::string_view address) {
  auto found = keys_.find(address);
  if (found == keys_.end()) {
    found = keys_.emplace(std::string(address), Spelling{}).first;
    found->second.key = ConversationKeyOf(address, region_);
  }
  return found->second;
}

BackupReader::KeptConversation* BackupReader::KeptFor(const Message& message) {
  Spelling* spelling = message.spelling;
  if (spelling == nullptr) return KeptFor(message.key, message.contactName, message.group);
  if (spelling->keptVersion == keptVersion_ &&
      (spelling->kept != nullptr || spelling->nameAsked == message.contactName)) {
    return spelling->kept;
  }
  KeptConversation* kept = KeptFor(message.key, message.contactName, message.group);
  // As kept_ stands after the answer, which may have changed it. A none is remembered only for
  // a name of a usual length, so that the entries hold no more than the spellings themselves.
  constexpr std::size_t kLongestNameRemembered = 64;
  const bool remembered = kept != nullptr || message.contactName.size() <= kLongestNameRemembered;
  spelling->keptVersion = remembered ? keptVersion_ : 0;
  spelling->kept = kept;
  if (kept == nullptr && remembered) spelling->nameAsked = message.contactName;
  return kept;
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

void BackupReader::Start(const xmlChar* name, const Attributes& attributes) {
  const Names& names = *names_;
  ++depth_;
  openElement_ = reinterpret_cast<const char*>(name);
  if (depth_ == 1) {
    rootSeen_ = true;
    rootName_ = openElement_;
    rootElement_ = openElement_;
    if (name != names.smses) {
      notABackup_ = true;
      xmlStopParser(parser_);
    }
    return;
  }
  if (depth_ == 2) {
    if (name == names.sms) {
      Sms(attributes);
    } else if (name == names.mms) {
      PendingMms mms;
      mms.address = attributes.Text(names.address);
      mms.date = ParseInteger(attributes.Text(names.date));
      mms.kept = KeptOf(ParseInteger(attributes.Text(names.msgBox)));
      mms.contactName = attributes.Text(names.contactName);
      mms.line = static_cast<std::uint64_t>(xmlSAX2GetLineNumber(parser_));
      mms.loneSurrogates = TakeLoneSurrogates();
      if (mms.address.find('~') == std::string::npos) mms.key = KeyOf(mms.address);
      // Parts are kept for the conversation's own messages only; the addresses may still show
      // a group, which is decided at the end, so a group's read keeps every MMS's parts: its
      // texts tell repeats apart as the listing's do.
      mms.keepParts = MayKeep(mms.key) || (aim_.key != nullptr && IsGroupKey(*aim_.key));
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
  if (name == names.part && mms_->keepParts) {
    const std::string_view type = BareContentType(attributes.Text(names.contentType));
    if (EqualsIgnoringCase(type, "application/smil")) return;
    Part part;
    part.seq = ParseInteger(attributes.Text(names.seq)).value_or(0);
    if (EqualsIgnoringCase(type, "text/plain")) {
      part.piece = attributes.Text(names.text);
    } else {
      part.piece = "[" + std::string(type) + "]";
    }
    mms_->parts.push_back(std::move(part));
  } else if (name == names.addr) {
    const std::string_view address = attributes.Text(names.address);
    // The phone's own side, when it has no number of its own.
    if (address.empty() || address == "insert-address-token") return;
    const std::string& key = KeyOf(address);
    if (key != mms_->key && !SameSubscriber(key, mms_->key)) mms_->otherAddresses.insert(key);
  }
}

void BackupReader::End(const xmlChar* name) {
  if (depth_ == 2 && name == names_->mms && mms_) {
    FinishMms();
    mms_.reset();
  }
  --depth_;
  // Inside the root only the root is still open after a record, which is where a cut falls.
  if (depth_ == 1) openElement_ = rootElement_;
}

void BackupReader::Sms(const Attributes& attributes) {
  const Names& names = *names_;
  ++records_;
  Message message;
  message.loneSurrogates = TakeLoneSurrogates();
  message.line = static_cast<std::uint64_t>(xmlSAX2GetLineNumber(parser_));
  const std::string_view address = attributes.Text(names.address);
  std::string groupKey;
  if (address.find('~') != std::string_view::npos) {
    groupKey = GroupKeyOf(address);
    message.key = groupKey;
    message.group = true;
  } else {
    message.spelling = &SpellingOf(address);
    message.key = message.spelling->key;
  }
  if (message.key.empty()) {
    Warn(path_ + ":" + std::to_string(message.line) + ": an sms without an address, left out");
    return;
  }
  message.kept = KeptOf(ParseInteger(attributes.Text(names.type)));
  const std::optional<std::int64_t> date = ParseInteger(attributes.Text(names.date));
  if (!date) {
    Warn(path_ + ":" + std::to_string(message.line) + ": an sms without a valid date, left out",
         message.key);
    return;
  }
  message.time = *date;
  message.senderTime = *date;
  if (message.kept == Kept::kReceived) {
    const std::optional<std::int64_t> sent = ParseInteger(attributes.Text(names.dateSent));
    if (sent && *sent > 0) message.senderTime = *sent;
  }
  message.contactName = attributes.Text(names.contactName);
  Take(message, attributes.Text(names.body));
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
  if (message.key.empty()) {
    Warn(path_ + ":" + std::to_string(mms.line) + ": an mms without an address, left out");
    return;
  }
  if (!mms.date) {
    Warn(path_ + ":" + std::to_string(mms.line) + ": an mms without a valid date, left out",
         message.key);
    return;
  }
  message.time = *mms.date;
  message.senderTime = *mms.date;
  std::string text;
  if (mms.keepParts) {
    std::stable_sort(mms.parts.begin(), mms.parts.end(),
                     [](const Part& a, const Part& b) { return a.seq < b.seq; });
    for (std::size_t i = 0; i < mms.parts.size(); ++i) {
      if (i > 0) text += '\n';
      text += mms.parts[i].piece;
    }
  }
  Take(message, text);
}

void BackupReader::Take(const Message& message, std::string_view text) {
  KeptConversation* kept = KeptFor(message);
  if (!aim_.list && kept == nullptr) return;
  if (message.loneSurrogates > 0) {
    Warn(path_ + ": message of " + DisplayNumberOf(message.key) + " at " + UtcText(message.time) +
             ": lone surrogate replaced by U+FFFD",
         message.key);
  }
  std::size_t ExportCounts::*leftOut = nullptr;
  switch (message.kept) {
    case Kept::kDraft:
      leftOut = &ExportCounts::drafts;
      break;
    case Kept::kOutbox:
      leftOut = &ExportCounts::outbox;
      break;
    case Kept::kFailed:
      leftOut = &ExportCounts::failed;
      break;
    case Kept::kQueued:
      leftOut = &ExportCounts::queued;
      break;
    case Kept::kOther:
      leftOut = &ExportCounts::otherTypes;
      Warn(path_ + ":" + std::to_string(message.line) + ": a message of an unknown type, left out",
           message.key);
      break;
    case Kept::kSent:
    case Kept::kReceived:
      break;
  }
  if (leftOut != nullptr) {
    ++(counts_.*leftOut);
    if (kept != nullptr) ++(kept->counts.*leftOut);
    return;
  }
  const Direction direction = message.kept == Kept::kSent ? Direction::kSent : Direction::kReceived;
  if (kept != nullptr) {
    // Repeated records are dropped once the whole conversation is in (DropRepeatedRecords).
    ExportedMessage& added = kept->messages.emplace_back();
    added.time = message.time;
    added.senderTime = message.senderTime;
    added.direction = direction;
    added.text = text;
    Flatten(added.text);
    added.line = message.line;
  }
  if (!aim_.list) return;

  std::size_t index =
      message.spelling != nullptr ? message.spelling->conversation : Spelling::kUnlisted;
  if (index == Spelling::kUnlisted) {
    auto entry = conversationIndex_.find(message.key);
    if (entry == conversationIndex_.end()) {
      entry = conversationIndex_.emplace(std::string(message.key), conversations_.size()).first;
      Conversation conversation;
      conversation.key = message.key;
      conversation.number = DisplayNumberOf(message.key);
      conversation.group = message.group;
      conversation.first = message.time;
      conversation.last = message.time;
      conversations_.push_back(std::move(conversation));
    }
    index = entry->second;
    if (message.spelling != nullptr) message.spelling->conversation = index;
  }
  Conversation& conversation = conversations_[index];
  if (conversation.contactName.empty() && message.contactName != "(Unknown)") {
    conversation.contactName = message.contactName;
  }
  (direction == Direction::kSent ? conversation.sent : conversation.received) += 1;
  conversation.first = std::min(conversation.first, message.time);
  conversation.last = std::max(conversation.last, message.time);
  // A repeat is known by its hash; the listing keeps no texts. A read that chooses counts the
  // others' records and holds nothing for each: its choice's repeats go with its messages.
  if (aim_.who) return;
  // Most texts hold no line break: hashed as they stand.
  std::string flattened;
  std::string_view flat = text;
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    flattened = text;
    Flatten(flattened);
    flat = flattened;
  }
  recordTags_.push_back({RecordHash(message.key, direction, message.time, flat),
                         static_cast<std::uint32_t>(index), direction});
}

// A document type declaration gives the parser a document of its own to hold it, even when
// the handler builds none; the context does not free it.
void FreeParser(xmlParserCtxtPtr parser) {
  if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
  xmlFreeParserCtxt(parser);
}

void BackupReader::Run(const ParseProgress& progress) {
  InitialiseLibxml();
  FileDescriptor file(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) FailUnreadable(errno);
  struct stat status {};
  if (fstat(file.get(), &status) != 0) FailUnreadable(errno);
  // A FIFO or a device would block or never end; a folder is not an export.
  if (!S_ISREG(status.st_mode))
    Fail("not an SMS backup (not a regular file)", {ExportFailure::Kind::kNotRegularFile});
  fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  auto total = static_cast<std::uint64_t>(status.st_size);

  // The open SMS exporter's ZIP: its messages.ndjson, read as the backup's own records.
  std::optional<ZipArchive> zip;
  std::optional<ZipArchive::EntryReader> entry;
  std::optional<NdjsonAsBackupXml> ndjson;
  char magic[4] = {};
  if (pread(file.get(), magic, sizeof magic, 0) == sizeof magic &&
      LooksLikeZip(std::string_view(magic, sizeof magic))) {
    zip.emplace(path_);
    const std::string name = zip->FindEntry(kSmsNdjsonEntry);
    if (name.empty())
      Fail(std::string("not an SMS export (a ZIP archive without ") + kSmsNdjsonEntry + ")",
           {ExportFailure::Kind::kZipWithoutEntry, {}, 0, 0, kSmsNdjsonEntry, {}});
    entry.emplace(*zip, name);
    ndjson.emplace(*entry, [this](std::uint64_t line, const std::string& words) {
      UnreadableRecord(line, words);
    });
    total = entry->Size();
  }

  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = &BackupReader::OnStart;
  handler.endElementNs = &BackupReader::OnEnd;
  handler.serror = &BackupReader::OnError;
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(
      xmlCreatePushParserCtxt(&handler, this, nullptr, 0, path_.c_str()), &FreeParser);
  if (!parser)
    Fail("cannot be read: out of memory",
         {ExportFailure::Kind::kCannotRead, {}, 0, 0, {}, SysErrorMessage(ENOMEM)});
  parser_ = parser.get();
  names_.emplace(parser_->dict);
  // Huge: pictures sit in attributes. NOENT, or "&amp;" in an attribute reaches us as
  // "&#38;"; it expands nothing else, as the handler declares no entity of a DTD. No network.
  xmlCtxtUseOptions(parser_,
                    XML_PARSE_HUGE | XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOWARNING);

  MarkupBounds bounds;
  std::vector<char> buffer(kChunkSize + kLookahead);
  std::size_t carried = 0;
  std::uint64_t streamOffset = 0;  // of buffer[0]
  std::uint64_t done = 0;
  auto lastReport = std::chrono::steady_clock::now();
  bool anyBytes = false;
  for (;;) {
    // Whole chunks after what was carried, so that the first chunk ends at kChunkSize.
    const ssize_t got =
        ndjson ? static_cast<ssize_t>(ndjson->Read(buffer.data() + carried, kChunkSize))
               : read(file.get(), buffer.data() + carried, kChunkSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      FailUnreadable(errno);
    }
    if (got > 0) anyBytes = true;
    const bool final = got == 0;
    const std::size_t size = carried + static_cast<std::size_t>(got);
    const std::size_t ready =
        RewriteSurrogates(buffer.data(), size, streamOffset, final, loneSurrogates_);
    if (!anyBytes) Fail("empty", {ExportFailure::Kind::kEmpty});
    finalPush_ = final;
    // The exporter's records are bounded as lines, before they become XML.
    const std::size_t exceeded = ndjson ? MarkupBounds::kWithin : bounds.Scan(buffer.data(), ready);
    if (exceeded != MarkupBounds::kWithin) {
      // The records before it are read; the parser never sees the element.
      xmlParseChunk(parser_, buffer.data(), static_cast<int>(exceeded), 0);
      if (!fault_) {
        const FilePlace place = PlaceInFile(file.get(), bounds.Start());
        fault_ = path_ + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) +
                 ": " + bounds.Words();
        faultFailure_ = ExportFailure{
            ExportFailure::Kind::kMalformed, path_, place.line, place.column, {}, bounds.Words()};
      }
      break;
    }
    xmlParseChunk(parser_, buffer.data(), static_cast<int>(ready), final ? 1 : 0);
    done = entry ? entry->Done() : done + static_cast<std::uint64_t>(got);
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
  if (notABackup_)
    Fail("not an SMS backup (its root element is <" + rootName_ + ">, not <smses>)",
         {ExportFailure::Kind::kNotThisKind, {}, 0, 0, rootName_, {}});
  if (fault_) {
    if (!rootSeen_) {
      ExportFailure notOne = faultFailure_;
      notOne.kind = ExportFailure::Kind::kNotThisKind;
      Fail("not an SMS backup (" + fault_->substr(path_.size() + 1) + ")", std::move(notOne));
    }
    if (onFault_ == OnFault::kFail) throw EExportError(*fault_, faultFailure_);
    problems_.push_back({std::string(), {ExportProblem::Kind::kError, *fault_}});
    cutShort_ = true;
  }
  if (records_ == 0 && !cutShort_)
    Fail("the backup holds no messages", {ExportFailure::Kind::kHoldsNoMessages});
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
  for (const auto& [key, problem] : problems_) listing.problems.push_back(problem);
  AddUnreadableTotal(listing.problems);
  return listing;
}

void BackupReader::AddUnreadableTotal(std::vector<ExportProblem>& problems) const {
  if (counts_.unreadable <= kUnreadableRecordsTold) return;
  problems.push_back(
      {ExportProblem::Kind::kError, path_ + ": " + std::to_string(counts_.unreadable) +
                                        " records could not be read in all, each left out"});
}

bool BackupReader::HasWholeConversation(const std::string& key) const {
  const auto found = kept_.find(key);
  return found != kept_.end() && found->second.fromItsFirstMessage;
}

// Keeps the first of each set of records with the same direction, time and text, in export
// order; returns how many went.
std::size_t DropRepeatedRecords(std::vector<ExportedMessage>& messages) {
  std::vector<std::uint32_t> order(messages.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  const auto same = [&](std::uint32_t a, std::uint32_t b) {
    return messages[a].time == messages[b].time && messages[a].direction == messages[b].direction &&
           messages[a].text == messages[b].text;
  };
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const ExportedMessage& x = messages[a];
    const ExportedMessage& y = messages[b];
    if (x.time != y.time) return x.time < y.time;
    if (x.direction != y.direction) return x.direction < y.direction;
    return x.text < y.text;
  };
  // Stable: among equal records the first in the export comes first and stays. A phone writes
  // its backup in time order, which is mostly the order already.
  if (!std::is_sorted(order.begin(), order.end(), before))
    std::stable_sort(order.begin(), order.end(), before);
  std::vector<bool> repeated(messages.size(), false);
  std::size_t dropped = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (same(order[i - 1], order[i])) {
      repeated[order[i]] = true;
      ++dropped;
    }
  }
  if (dropped == 0) return 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (repeated[i]) continue;
    if (kept != i) messages[kept] = std::move(messages[i]);  // never onto itself
    ++kept;
  }
  messages.resize(kept);
  return dropped;
}

ConversationMessages BackupReader::TakeConversation(const std::string& key) {
  ConversationMessages result;
  if (auto found = kept_.find(key); found != kept_.end()) {
    result.messages = std::move(found->second.messages);
    result.counts = found->second.counts;
    result.counts.repeated = DropRepeatedRecords(result.messages);
  }
  for (const auto& [owner, problem] : problems_) {
    if (owner.empty() || owner == key) result.problems.push_back(problem);
  }
  // Whose messages they were is not known: any of them may have been the conversation's.
  result.counts.unreadable = counts_.unreadable;
  AddUnreadableTotal(result.problems);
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

namespace {

// Enough for thousands of records, a few milliseconds to read and scan beside a read of the
// whole backup.
constexpr std::size_t kRegionSampleBytes = 4u << 20;

// The first bytes of the backup's XML, a ZIP export's records turned into it.
std::string BackupSample(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  std::string sample(kRegionSampleBytes, '\0');
  std::size_t size = 0;
  char magic[4] = {};
  if (pread(file.get(), magic, sizeof magic, 0) == sizeof magic &&
      LooksLikeZip(std::string_view(magic, sizeof magic))) {
    const ZipArchive zip(path);
    const std::string name = zip.FindEntry(kSmsNdjsonEntry);
    if (name.empty()) return {};
    ZipArchive::EntryReader entry(zip, name);
    NdjsonAsBackupXml records(entry, [](std::uint64_t, const std::string&) {});
    while (size < sample.size()) {
      const std::size_t got = records.Read(sample.data() + size, sample.size() - size);
      if (got == 0) break;
      size += got;
    }
  } else {
    while (size < sample.size()) {
      const ssize_t got =
          pread(file.get(), sample.data() + size, sample.size() - size, static_cast<off_t>(size));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
  }
  sample.resize(size);
  return sample;
}

}  // namespace

std::string RegionOfBackupNumbers(const std::string& path) {
  std::string sample;
  try {
    sample = BackupSample(path);
  } catch (const Exception&) {
    return {};
  }
  // Every address attribute, a group's members apart ("+7...~+7..."); an attribute cut off at
  // the sample's end is left out. Each spelling once: a backup writes a few dozen numbers over
  // thousands of records, and each costs the phone-number library a parse.
  std::unordered_set<std::string_view> spellings;
  const std::string_view text(sample);
  for (std::size_t at = text.find("address="); at != std::string_view::npos;
       at = text.find("address=", at + 1)) {
    if (at == 0 || (text[at - 1] != ' ' && text[at - 1] != '\t' && text[at - 1] != '\n' &&
                    text[at - 1] != '\r'))
      continue;
    const std::size_t quote = at + 8;
    if (quote >= text.size() || (text[quote] != '"' && text[quote] != '\'')) continue;
    const std::size_t end = text.find(text[quote], quote + 1);
    if (end == std::string_view::npos) break;
    std::string_view value = text.substr(quote + 1, end - quote - 1);
    for (;;) {
      const std::size_t tilde = value.find('~');
      spellings.insert(value.substr(0, tilde));
      if (tilde == std::string_view::npos) break;
      value.remove_prefix(tilde + 1);
    }
  }
  return PrevailingRegionOf(std::vector<std::string>(spellings.begin(), spellings.end()));
}

ExportListing ListSmsBackup(const std::string& path, const std::string& region,
                            const ParseProgress& progress, OnFault onFault) {
  BackupReader reader(path, region, {.list = true, .key = nullptr, .who = std::nullopt}, onFault);
  reader.Run(progress);
  return reader.TakeListing();
}

ConversationMessages ReadSmsBackupConversation(const std::string& path, const std::string& key,
                                               const std::string& region,
                                               const ParseProgress& progress, OnFault onFault) {
  BackupReader reader(path, region, {.list = false, .key = &key, .who = std::nullopt}, onFault);
  reader.Run(progress);
  return reader.TakeConversation(key);
}

ChosenConversation ReadSmsBackupChoosing(const std::string& path, std::string_view who,
                                         const std::string& region, const ParseProgress& progress,
                                         OnFault onFault) {
  BackupReader reader(path, region, {.list = true, .key = nullptr, .who = who}, onFault);
  reader.Run(progress);
  ChosenConversation chosen;
  chosen.listing = reader.TakeListing();
  chosen.choice = ChooseConversation(chosen.listing.conversations, who, region);
  if (chosen.choice.outcome != ConversationChoice::Outcome::kFound) return chosen;
  const std::string& key = chosen.listing.conversations[chosen.choice.index].key;
  if (reader.HasWholeConversation(key)) {
    chosen.messages = reader.TakeConversation(key);
  } else {
    // Its name came only after its first messages: those were not kept, so once more.
    chosen.messages = ReadSmsBackupConversation(path, key, region, progress, onFault);
  }
  // Its counts without its repeats, as a listing gives them.
  Conversation& conversation = chosen.listing.conversations[chosen.choice.index];
  conversation.sent = conversation.received = 0;
  for (const ExportedMessage& message : chosen.messages.messages)
    (message.direction == Direction::kSent ? conversation.sent : conversation.received) += 1;
  return chosen;
}

}  // namespace pairloom
