// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/chattext/ChatText.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/DateTime.h"
#include "base/OsServices.h"

namespace pairloom {
namespace {

// A header as written, before the file tells which field of its date is which. Small, since a
// large chat holds a million of them until its shape is known.
struct Header {
  std::uint16_t fields[3] = {0, 0, 0};  // of at most four digits each
  std::uint8_t digits[3] = {0, 0, 0};
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint8_t meridiem = 0;  // 0: a 24-hour clock, 1: before noon, 2: after noon
  bool bracketed = false;
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The marks a phone puts before a line (left-to-right and right-to-left marks, a byte-order
// mark).
std::string_view WithoutMarks(std::string_view line) {
  // Every mark begins with a byte of 0xE2 or 0xEF.
  while (!line.empty() && (line[0] == '\xE2' || line[0] == '\xEF')) {
    if (StartsWith(line, "\xE2\x80\x8E") || StartsWith(line, "\xE2\x80\x8F") ||
        StartsWith(line, "\xEF\xBB\xBF"))
      line.remove_prefix(3);
    else
      return line;
  }
  return line;
}

// A blank, a NO-BREAK SPACE or a NARROW NO-BREAK SPACE; true when one was skipped.
bool SkipBlank(std::string_view& s) {
  if (s.empty()) return false;
  if (s[0] == ' ') {
    s.remove_prefix(1);
    return true;
  }
  if (s[0] != '\xC2' && s[0] != '\xE2') return false;
  if (StartsWith(s, "\xC2\xA0")) {
    s.remove_prefix(2);
    return true;
  }
  if (StartsWith(s, "\xE2\x80\xAF") || StartsWith(s, "\xE2\x80\x8E")) {
    s.remove_prefix(3);
    return true;
  }
  return false;
}

void SkipBlanks(std::string_view& s) {
  while (SkipBlank(s)) {
  }
}

// Counted in locals, not through the references: a store to them could change the bytes read,
// as far as the compiler knows, and would be redone for every digit.
bool Number(std::string_view& s, int most, int& value, int& digits) {
  const std::size_t length = s.size();
  const char* const bytes = s.data();
  int number = 0;
  std::size_t count = 0;
  for (; count < length && bytes[count] >= '0' && bytes[count] <= '9'; ++count) {
    if (count == static_cast<std::size_t>(most)) return false;
    number = number * 10 + (bytes[count] - '0');
  }
  if (count == 0) return false;
  value = number;
  digits = static_cast<int>(count);
  s.remove_prefix(count);
  return true;
}

bool LowerEquals(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// AM or PM in the spellings phones write; 0 when none stands at the start of `s`.
int Meridiem(std::string_view& s) {
  struct Marker {
    std::string_view text;
    int meridiem;
  };
  static constexpr Marker kMarkers[] = {
      {"a. m.", 1},
      {"p. m.", 2},
      {"a.m.", 1},
      {"p.m.", 2},
      {"am", 1},
      {"pm", 2},
      {"\xE4\xB8\x8A\xE5\x8D\x88", 1},  // 上午
      {"\xE4\xB8\x8B\xE5\x8D\x88", 2},  // 下午
      {"\xE5\x8D\x88\xE5\x89\x8D", 1},  // 午前
      {"\xE5\x8D\x88\xE5\xBE\x8C", 2},  // 午後
      {"\xEC\x98\xA4\xEC\xA0\x84", 1},  // 오전
      {"\xEC\x98\xA4\xED\x9B\x84", 2},  // 오후
  };
  // Every marker begins with one of these bytes; most headers have none at either place asked.
  if (s.empty()) return 0;
  switch (s[0]) {
    case 'a':
    case 'A':
    case 'p':
    case 'P':
    case '\xE4':
    case '\xE5':
    case '\xEC':
      break;
    default:
      return 0;
  }
  for (const Marker& marker : kMarkers) {
    if (LowerEquals(s, marker.text)) {
      s.remove_prefix(marker.text.size());
      return marker.meridiem;
    }
  }
  return 0;
}

// "[DD.MM.YY, HH:MM:SS] " or "DD/MM/YYYY, HH:MM - ", in all their variants; `rest` is what
// follows: "Author: text", or a notice.
bool ParseHeader(std::string_view line, Header& header, std::string_view& rest) {
  std::string_view s = WithoutMarks(line);
  // Most lines that are no header fail here.
  if (s.empty() || (s[0] != '[' && (s[0] < '0' || s[0] > '9'))) return false;
  header.bracketed = s[0] == '[';
  if (header.bracketed) s.remove_prefix(1);
  char separator = 0;
  int value = 0, digits = 0;
  for (int i = 0; i < 3; ++i) {
    if (!Number(s, 4, value, digits)) return false;
    header.fields[i] = static_cast<std::uint16_t>(value);
    header.digits[i] = static_cast<std::uint8_t>(digits);
    if (i == 2 && !(StartsWith(s, ".") && separator == '.')) break;
    if (s.empty() || (s[0] != '/' && s[0] != '.' && s[0] != '-')) return false;
    if (separator != 0 && s[0] != separator) return false;
    separator = s[0];
    s.remove_prefix(1);
    SkipBlanks(s);  // "2021. 1. 1."
  }
  if (StartsWith(s, ",")) s.remove_prefix(1);
  SkipBlanks(s);
  header.meridiem = static_cast<std::uint8_t>(Meridiem(s));
  SkipBlanks(s);
  if (!Number(s, 2, value, digits) || !StartsWith(s, ":")) return false;
  header.hour = static_cast<std::uint8_t>(value);
  s.remove_prefix(1);
  if (!Number(s, 2, value, digits) || digits != 2) return false;
  header.minute = static_cast<std::uint8_t>(value);
  header.second = 0;
  if (StartsWith(s, ":")) {
    s.remove_prefix(1);
    if (!Number(s, 2, value, digits) || digits != 2) return false;
    header.second = static_cast<std::uint8_t>(value);
  }
  if (header.meridiem == 0) {
    std::string_view after = s;
    SkipBlanks(after);
    if (const int meridiem = Meridiem(after); meridiem != 0) {
      header.meridiem = static_cast<std::uint8_t>(meridiem);
      s = after;
    }
  }
  if (header.bracketed) {
    if (!StartsWith(s, "]")) return false;
    s.remove_prefix(1);
    SkipBlank(s);
  } else {
    SkipBlanks(s);
    if (StartsWith(s, "-"))
      s.remove_prefix(1);
    else if (StartsWith(s, "\xE2\x80\x93"))  // an en dash
      s.remove_prefix(3);
    else
      return false;
    SkipBlank(s);
  }
  rest = s;
  return true;
}

// "Author: text"; false for a notice without an author.
bool SplitAuthor(std::string_view rest, std::string_view& author, std::string_view& text) {
  const std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos || colon == 0) {
    if (rest.size() > 1 && rest.back() == ':' && rest.find(':') == rest.size() - 1) {
      author = rest.substr(0, rest.size() - 1);
      text = {};
      return true;
    }
    return false;
  }
  author = WithoutMarks(rest.substr(0, colon));
  text = rest.substr(colon + 2);
  return !author.empty();
}

// The line that starts at `pos`, without its line end (LF, or CR LF); `pos` moves past it.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
  const char* const begin = text.data() + pos;
  const std::size_t left = text.size() - pos;
  const auto* const newline = static_cast<const char*>(std::memchr(begin, '\n', left));
  std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - begin) : left;
  pos += newline != nullptr ? length + 1 : length;
  if (length > 0 && begin[length - 1] == '\r') --length;
  return {begin, length};
}

// Appends one line of a message, a stray CR in it flattened to a space.
void AppendFlattened(std::string& out, std::string_view line) {
  while (!line.empty()) {
    const auto* const cr = static_cast<const char*>(std::memchr(line.data(), '\r', line.size()));
    if (cr == nullptr) {
      out.append(line);
      return;
    }
    const auto before = static_cast<std::size_t>(cr - line.data());
    out.append(line.data(), before);
    out += ' ';
    line.remove_prefix(before + 1);
  }
}

const char* OrderName(DateOrder order) {
  switch (order) {
    case DateOrder::kDayMonthYear:
      return "day, month, year";
    case DateOrder::kMonthDayYear:
      return "month, day, year";
    case DateOrder::kYearMonthDay:
      return "year, month, day";
    case DateOrder::kUnknown:
      break;
  }
  return "unknown";
}

// The date's order as the headers of one shape show it, gathered as they are read: a first field
// above 31 or of four digits is the year (whatever else shows); a field above 12 is the day.
class OrderEvidence {
 public:
  void Add(const Header& h) {
    if (h.digits[0] == 4 || h.fields[0] > 31) yearFirst_ = true;
    if (h.fields[0] > 12) firstIsDay_ = true;
    if (h.fields[1] > 12) secondIsDay_ = true;
  }
  DateOrder Shown() const {
    if (yearFirst_) return DateOrder::kYearMonthDay;
    if (firstIsDay_) return DateOrder::kDayMonthYear;
    if (secondIsDay_) return DateOrder::kMonthDayYear;
    return DateOrder::kUnknown;
  }

 private:
  bool yearFirst_ = false, firstIsDay_ = false, secondIsDay_ = false;
};

bool WallTimeOf(const Header& h, DateOrder order, std::int64_t& wallTime) {
  int year = 0, month = 0, day = 0, yearDigits = 0;
  switch (order) {
    case DateOrder::kYearMonthDay:
      year = h.fields[0], month = h.fields[1], day = h.fields[2], yearDigits = h.digits[0];
      break;
    case DateOrder::kMonthDayYear:
      month = h.fields[0], day = h.fields[1], year = h.fields[2], yearDigits = h.digits[2];
      break;
    default:
      day = h.fields[0], month = h.fields[1], year = h.fields[2], yearDigits = h.digits[2];
      break;
  }
  if (yearDigits <= 2) year += 2000;
  int hour = h.hour;
  if (h.meridiem != 0) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (h.meridiem == 2 ? 12 : 0);
  }
  MessageTime t = 0;
  if (!TryEncodeMessageTime({{year, month, day, hour, h.minute}, h.second, 0}, t)) return false;
  wallTime = t - kUnixEpochMessageTime;
  return true;
}

// A header line where it stands in the file, kept until the file's shape is known.
struct HeaderLine {
  std::size_t start;      // of its line
  std::size_t restStart;  // of what follows the header
  std::uint64_t number;   // of its line, from 1
  Header header;
};

// A chat has few authors: a look along them is faster than hashing each message's.
constexpr std::size_t kFewAuthors = 8;

std::size_t AuthorIndex(ChatText& chat, std::unordered_map<std::string, std::size_t>& index,
                        std::string_view author) {
  const std::size_t few = std::min(chat.authors.size(), kFewAuthors);
  for (std::size_t i = 0; i < few; ++i)
    if (chat.authors[i] == author) return i;
  if (chat.authors.size() > kFewAuthors)
    if (const auto found = index.find(std::string(author)); found != index.end())
      return found->second;
  index.emplace(author, chat.authors.size());
  chat.authors.emplace_back(author);
  return chat.authors.size() - 1;
}

// The plain parse's sink: every message kept in the chat it returns.
class KeepMessages final : public ChatMessageSink {
 public:
  explicit KeepMessages(std::vector<ChatMessage>& messages) : messages_(messages) {}
  void Expect(std::size_t messages) override { messages_.reserve(messages); }
  void Take(ChatMessage message, const std::vector<std::string>&) override {
    messages_.push_back(std::move(message));
  }

 private:
  std::vector<ChatMessage>& messages_;
};

}  // namespace

bool LooksLikeChatText(std::string_view firstBytes) {
  std::size_t pos = 0;
  while (pos < firstBytes.size()) {
    const std::string_view line = NextLine(firstBytes, pos);
    if (WithoutMarks(line).empty()) continue;
    Header header;
    std::string_view rest;
    return ParseHeader(line, header, rest);
  }
  return false;
}

ChatText ParseChatText(std::string_view text, const std::string& label, DateOrder order,
                       DateOrder localeOrder, ChatMessageSink& sink) {
  // First pass: every line that reads as a header; the file's shape is that of most of them.
  std::vector<HeaderLine> found;
  found.reserve(text.size() / 32 + 16);  // a guess; a file of shorter lines grows it
  std::size_t counts[2] = {0, 0};        // plain, bracketed
  OrderEvidence evidence[2];
  std::uint64_t number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::string_view line = NextLine(text, pos);
    ++number;
    HeaderLine at{start, 0, number, {}};
    std::string_view rest;
    if (!ParseHeader(line, at.header, rest)) continue;
    at.restStart = static_cast<std::size_t>(rest.data() - text.data());
    ++counts[at.header.bracketed];
    evidence[at.header.bracketed].Add(at.header);
    found.push_back(at);
  }
  const bool fileBracketed = counts[1] > counts[0];

  ChatText chat;
  // What the file's own dates show wins; an order given decides only what they leave open, so
  // that one run can take two phones' files of different orders.
  chat.order = evidence[fileBracketed].Shown();
  if (chat.order == DateOrder::kUnknown) chat.order = order;
  if (chat.order == DateOrder::kUnknown && counts[fileBracketed] > 0) {
    chat.order = localeOrder == DateOrder::kUnknown ? DateOrder::kDayMonthYear : localeOrder;
    chat.problems.push_back(
        {ExportProblem::Kind::kWarning,
         label + ": every date could be read either way; taken as " + OrderName(chat.order) +
             ", the locale's order (--date-order=dmy, mdy or ymd says otherwise)"});
  }

  // Second pass, along the headers: messages, the lines between that continue them, and the
  // notices left out. A header of the other shape, or of a date that is none, is such a line.
  std::unordered_map<std::string, std::size_t> authorIndex;
  std::size_t linesBeforeFirst = 0;
  std::size_t messages = 0;
  sink.Expect(counts[fileBracketed]);
  // The message still open, and what of it comes before its continuation lines: it is handed on
  // once they are known.
  bool open = false;
  ChatMessage pending;
  std::string_view openBody;
  std::size_t taken = 0;  // where the lines not yet given to a message start
  const auto takeLinesBefore = [&](std::size_t end) {
    const std::string_view lines = text.substr(taken, end - taken);
    std::size_t pos = 0;
    if (!open) {
      while (pos < lines.size())
        if (!WithoutMarks(NextLine(lines, pos)).empty()) ++linesBeforeFirst;
      return;
    }
    std::string& out = pending.text;
    out.reserve(openBody.size() + lines.size() + 1);
    AppendFlattened(out, openBody);
    while (pos < lines.size()) {
      out += ' ';
      AppendFlattened(out, NextLine(lines, pos));
    }
    sink.Take(std::move(pending), chat.authors);
    pending = ChatMessage();
    ++messages;
    open = false;
  };
  for (const HeaderLine& at : found) {
    std::int64_t wallTime = 0;
    if (at.header.bracketed != fileBracketed || !WallTimeOf(at.header, chat.order, wallTime))
      continue;
    takeLinesBefore(at.start);
    std::size_t next = at.restStart;
    const std::string_view rest = NextLine(text, next);
    taken = next;
    std::string_view author, body;
    if (!SplitAuthor(rest, author, body)) {
      ++chat.systemLines;
      open = false;
      continue;
    }
    pending.wallTime = wallTime;
    pending.author = AuthorIndex(chat, authorIndex, author);
    pending.line = at.number;
    open = true;
    openBody = WithoutMarks(body);
  }
  takeLinesBefore(text.size());
  found = std::vector<HeaderLine>();

  if (linesBeforeFirst > 0)
    chat.problems.push_back({ExportProblem::Kind::kWarning,
                             label + ": " + std::to_string(linesBeforeFirst) +
                                 " lines belong to no message (before the first or after a "
                                 "notice) and are left out"});
  if (messages == 0) throw EExportError(label + ": holds no message of a chat");
  return chat;
}

ChatText ParseChatText(std::string_view text, const std::string& label, DateOrder order,
                       DateOrder localeOrder) {
  std::vector<ChatMessage> messages;
  KeepMessages keep(messages);
  ChatText chat = ParseChatText(text, label, order, localeOrder, keep);
  chat.messages = std::move(messages);
  return chat;
}

ChatText ReadChatText(const std::string& path, DateOrder order, DateOrder localeOrder,
                      ChatMessageSink& sink) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw EExportError(path + ": cannot be read: " + SysErrorMessage(errno));
  // Left uninitialised: the read fills it, and clearing a large chat first costs as much again.
  std::unique_ptr<char[]> bytes;
  std::size_t done = 0;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else {
    const auto size = static_cast<std::size_t>(info.st_size);
    bytes.reset(new char[size]);
    while (done < size) {
      const ssize_t got = read(fd, bytes.get() + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
  }
  close(fd);
  if (error != 0) throw EExportError(path + ": cannot be read: " + SysErrorMessage(error));
  return ParseChatText(std::string_view(bytes.get(), done), path, order, localeOrder, sink);
}

ChatText ReadChatText(const std::string& path, DateOrder order, DateOrder localeOrder) {
  std::vector<ChatMessage> messages;
  KeepMessages keep(messages);
  ChatText chat = ReadChatText(path, order, localeOrder, keep);
  chat.messages = std::move(messages);
  return chat;
}

DateOrder LocaleDateOrder() {
  const locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return DateOrder::kDayMonthYear;
  const std::string format = nl_langinfo_l(D_FMT, locale);
  freelocale(locale);
  if (format.find("%D") != std::string::npos) return DateOrder::kMonthDayYear;
  if (format.find("%F") != std::string::npos) return DateOrder::kYearMonthDay;
  const std::size_t day = format.find("%d"), month = format.find("%m");
  std::size_t year = format.find("%Y");
  if (year == std::string::npos) year = format.find("%y");
  if (day == std::string::npos || month == std::string::npos || year == std::string::npos)
    return DateOrder::kDayMonthYear;
  if (year < month && month < day) return DateOrder::kYearMonthDay;
  if (month < day) return DateOrder::kMonthDayYear;
  return DateOrder::kDayMonthYear;
}

}  // namespace pairloom
