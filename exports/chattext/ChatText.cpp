// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/chattext/ChatText.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/DateTime.h"
#include "base/OsServices.h"

namespace pairloom {
namespace {

// A header as written, before the file tells which field of its date is which.
struct Header {
  bool bracketed = false;
  int fields[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int hour = 0, minute = 0, second = 0;
  int meridiem = 0;       // 0: a 24-hour clock, 1: before noon, 2: after noon
  std::string_view rest;  // after "] " or " - ": "Author: text", or a notice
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

bool Number(std::string_view& s, int most, int& value, int& digits) {
  value = 0;
  digits = 0;
  while (digits < static_cast<int>(s.size()) && s[digits] >= '0' && s[digits] <= '9') {
    if (digits == most) return false;
    value = value * 10 + (s[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  s.remove_prefix(static_cast<std::size_t>(digits));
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
  for (const Marker& marker : kMarkers) {
    if (LowerEquals(s, marker.text)) {
      s.remove_prefix(marker.text.size());
      return marker.meridiem;
    }
  }
  return 0;
}

// "[DD.MM.YY, HH:MM:SS] " or "DD/MM/YYYY, HH:MM - ", in all their variants.
bool ParseHeader(std::string_view line, Header& header) {
  std::string_view s = WithoutMarks(line);
  // Most lines that are no header fail here.
  if (s.empty() || (s[0] != '[' && (s[0] < '0' || s[0] > '9'))) return false;
  header.bracketed = s[0] == '[';
  if (header.bracketed) s.remove_prefix(1);
  char separator = 0;
  for (int i = 0; i < 3; ++i) {
    if (!Number(s, 4, header.fields[i], header.digits[i])) return false;
    if (i == 2 && !(StartsWith(s, ".") && separator == '.')) break;
    if (s.empty() || (s[0] != '/' && s[0] != '.' && s[0] != '-')) return false;
    if (separator != 0 && s[0] != separator) return false;
    separator = s[0];
    s.remove_prefix(1);
    SkipBlanks(s);  // "2021. 1. 1."
  }
  if (StartsWith(s, ",")) s.remove_prefix(1);
  SkipBlanks(s);
  int digits = 0;
  header.meridiem = Meridiem(s);
  SkipBlanks(s);
  if (!Number(s, 2, header.hour, digits) || !StartsWith(s, ":")) return false;
  s.remove_prefix(1);
  if (!Number(s, 2, header.minute, digits) || digits != 2) return false;
  header.second = 0;
  if (StartsWith(s, ":")) {
    s.remove_prefix(1);
    if (!Number(s, 2, header.second, digits) || digits != 2) return false;
  }
  if (header.meridiem == 0) {
    std::string_view after = s;
    SkipBlanks(after);
    if (const int meridiem = Meridiem(after); meridiem != 0) {
      header.meridiem = meridiem;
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
  header.rest = s;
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

void AppendFlattened(std::string& out, std::string_view text) {
  for (const char c : text) out += c == '\r' || c == '\n' ? ' ' : c;
}

struct Line {
  std::string_view text;
  std::uint64_t number;
};

std::vector<Line> LinesOf(std::string_view text) {
  std::vector<Line> lines;
  std::uint64_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, ++number});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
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

// The date's order as the file's headers show it: a first field above 31 or of four digits is
// the year; a field above 12 is the day.
DateOrder OrderShown(const std::vector<Header>& headers) {
  bool firstIsDay = false, secondIsDay = false;
  for (const Header& h : headers) {
    if (h.digits[0] == 4 || h.fields[0] > 31) return DateOrder::kYearMonthDay;
    if (h.fields[0] > 12) firstIsDay = true;
    if (h.fields[1] > 12) secondIsDay = true;
  }
  if (firstIsDay) return DateOrder::kDayMonthYear;
  if (secondIsDay) return DateOrder::kMonthDayYear;
  return DateOrder::kUnknown;
}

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

}  // namespace

bool LooksLikeChatText(std::string_view firstBytes) {
  for (const Line& line : LinesOf(firstBytes)) {
    if (WithoutMarks(line.text).empty()) continue;
    Header header;
    return ParseHeader(line.text, header);
  }
  return false;
}

ChatText ParseChatText(std::string_view text, const std::string& label, DateOrder order,
                       DateOrder localeOrder) {
  const std::vector<Line> lines = LinesOf(text);
  // First pass: every line that reads as a header; the file's shape is that of most of them.
  struct HeaderAt {
    std::size_t line;
    Header header;
  };
  std::vector<HeaderAt> found;
  std::size_t bracketed = 0, plain = 0;
  Header header;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!ParseHeader(lines[i].text, header)) continue;
    ++(header.bracketed ? bracketed : plain);
    found.push_back({i, header});
  }
  const bool fileBracketed = bracketed > plain;
  std::vector<Header> used;
  used.reserve(found.size());
  std::size_t kept = 0;
  for (const HeaderAt& at : found) {
    if (at.header.bracketed != fileBracketed) continue;
    used.push_back(at.header);
    found[kept++] = at;
  }
  found.resize(kept);

  ChatText chat;
  // What the file's own dates show wins; an order given decides only what they leave open, so
  // that one run can take two phones' files of different orders.
  chat.order = OrderShown(used);
  if (chat.order == DateOrder::kUnknown) chat.order = order;
  if (chat.order == DateOrder::kUnknown && !used.empty()) {
    chat.order = localeOrder == DateOrder::kUnknown ? DateOrder::kDayMonthYear : localeOrder;
    chat.problems.push_back(
        {ExportProblem::Kind::kWarning,
         label + ": every date could be read either way; taken as " + OrderName(chat.order) +
             ", the locale's order (--date-order=dmy, mdy or ymd says otherwise)"});
  }

  // Second pass: messages, their continuation lines, and the notices left out.
  std::unordered_map<std::string, std::size_t> authorIndex;
  bool open = false;
  std::size_t linesBeforeFirst = 0;
  chat.messages.reserve(found.size());
  std::size_t next = 0;  // in `found`
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::int64_t wallTime = 0;
    std::string_view author, body;
    const bool isHeader = next < found.size() && found[next].line == i;
    const Header* const at = isHeader ? &found[next++].header : nullptr;
    if (at != nullptr && WallTimeOf(*at, chat.order, wallTime)) {
      if (!SplitAuthor(at->rest, author, body)) {
        ++chat.systemLines;
        open = false;
        continue;
      }
      const auto [entry, added] = authorIndex.try_emplace(std::string(author), chat.authors.size());
      if (added) chat.authors.emplace_back(author);
      ChatMessage message;
      message.wallTime = wallTime;
      message.author = entry->second;
      message.line = lines[i].number;
      AppendFlattened(message.text, WithoutMarks(body));
      chat.messages.push_back(std::move(message));
      open = true;
      continue;
    }
    // A line of no header the file uses continues the message before it.
    if (open) {
      std::string& textSoFar = chat.messages.back().text;
      textSoFar += ' ';
      AppendFlattened(textSoFar, lines[i].text);
    } else if (!WithoutMarks(lines[i].text).empty()) {
      ++linesBeforeFirst;
    }
  }
  if (linesBeforeFirst > 0)
    chat.problems.push_back({ExportProblem::Kind::kWarning,
                             label + ": " + std::to_string(linesBeforeFirst) +
                                 " lines belong to no message (before the first or after a "
                                 "notice) and are left out"});
  if (chat.messages.empty()) throw EExportError(label + ": holds no message of a chat");
  return chat;
}

ChatText ReadChatText(const std::string& path, DateOrder order, DateOrder localeOrder) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw EExportError(path + ": cannot be read: " + SysErrorMessage(errno));
  std::string text;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    text.resize(done);
  }
  close(fd);
  if (error != 0) throw EExportError(path + ": cannot be read: " + SysErrorMessage(error));
  return ParseChatText(text, path, order, localeOrder);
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
