// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/chattext/ChatText.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/DateTime.h"
#include "base/LargePages.h"
#include "base/MappedFile.h"
#include "base/OsServices.h"
#include "base/ParallelWork.h"

namespace pairloom {
namespace {

// A header as written, before the file tells which field of its date is which.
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

// Whether `s` begins with `lower` in any case, a blank in `lower` standing for any blank (phones
// write "p. m." with a space, a no-break or a narrow no-break space); `s` then moves past it.
bool SkipLowerEquals(std::string_view& s, std::string_view lower) {
  std::string_view rest = s;
  for (const char wanted : lower) {
    if (wanted == ' ') {
      if (!SkipBlank(rest)) return false;
      continue;
    }
    if (rest.empty()) return false;
    char c = rest[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted) return false;
    rest.remove_prefix(1);
  }
  s = rest;
  return true;
}

// AM or PM in the spellings phones write, at the start of `s`; 0 for none.
int MeridiemMarker(std::string_view& s) {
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
  for (const Marker& marker : kMarkers)
    if (SkipLowerEquals(s, marker.text)) return marker.meridiem;
  return 0;
}

// The same, told apart at its first byte: most headers have none at either place asked.
inline int Meridiem(std::string_view& s) {
  // Every marker begins with one of these bytes.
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
  return MeridiemMarker(s);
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
  // The Finnish "13.6.2018 klo 21.25.15".
  if (!s.empty() && s[0] == 'k' && StartsWith(s, "klo")) {
    s.remove_prefix(3);
    if (!SkipBlank(s)) return false;
    SkipBlanks(s);
  }
  header.meridiem = static_cast<std::uint8_t>(Meridiem(s));
  SkipBlanks(s);
  // The time's fields are parted by a colon or, in some languages, a dot.
  if (!Number(s, 2, value, digits) || s.empty() || (s[0] != ':' && s[0] != '.')) return false;
  const char timeSeparator = s[0];
  header.hour = static_cast<std::uint8_t>(value);
  s.remove_prefix(1);
  if (!Number(s, 2, value, digits) || digits != 2) return false;
  header.minute = static_cast<std::uint8_t>(value);
  header.second = 0;
  // A dot not followed by a digit ends the time ("13:34. - ", "09.05. - ").
  if (!s.empty() && s[0] == timeSeparator &&
      (timeSeparator == ':' || (s.size() > 1 && s[1] >= '0' && s[1] <= '9'))) {
    s.remove_prefix(1);
    if (!Number(s, 2, value, digits) || digits != 2) return false;
    header.second = static_cast<std::uint8_t>(value);
  }
  if (!s.empty() && s[0] == '.') s.remove_prefix(1);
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

// The length of the direction mark or byte-order mark `s` begins with, 0 for none: U+200E,
// U+200F, the embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069, U+FEFF.
std::size_t MarkAt(std::string_view s) {
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
  if (s[0] == '\xE2' && b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE)))
    return 3;
  if (s[0] == '\xE2' && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
  if (s[0] == '\xEF' && b1 == 0xBB && b2 == 0xBF) return 3;
  return 0;
}

// An author as the phone wrote it, without the marks around it: a number not saved as a contact
// comes wrapped in U+202A ... U+202C, some names in U+200E or U+200F.
std::string_view WithoutAuthorMarks(std::string_view author) {
  while (const std::size_t mark = MarkAt(author)) author.remove_prefix(mark);
  while (author.size() >= 3 && MarkAt(author.substr(author.size() - 3)) != 0)
    author.remove_suffix(3);
  return author;
}

// "Author: text"; false for a notice without an author.
bool SplitAuthor(std::string_view rest, std::string_view& author, std::string_view& text) {
  const std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos || colon == 0) {
    if (rest.size() > 1 && rest.back() == ':' && rest.find(':') == rest.size() - 1) {
      author = WithoutAuthorMarks(rest.substr(0, rest.size() - 1));
      text = {};
      return !author.empty();
    }
    return false;
  }
  author = WithoutAuthorMarks(rest.substr(0, colon));
  text = rest.substr(colon + 2);
  return !author.empty();
}

// A notice the bracketed layout writes under an author's name, its text after U+200E, in the
// phone's language: the chat's encryption, a call. Each is the notice's whole text or its start
// before a comma, a full stop or the like ("Video call, 5 min"); media written the same way
// ("image omitted", "<attached: ...>") are no notice.
bool IsAuthoredNotice(std::string_view text) {
  static constexpr std::string_view kNotices[] = {
      // English
      "Messages and calls are end-to-end encrypted",
      "Messages to this chat and calls are now secured with end-to-end encryption",
      "Messages to this group are now secured with end-to-end encryption",
      "Missed voice call",
      "Missed video call",
      "Missed group voice call",
      "Missed group video call",
      "Voice call",
      "Video call",
      "Group voice call",
      "Group video call",
      // Russian
      "Сообщения и звонки защищены сквозным шифрованием",
      "Пропущенный аудиозвонок",
      "Пропущенный видеозвонок",
      "Пропущенный групповой аудиозвонок",
      "Пропущенный групповой видеозвонок",
      "Аудиозвонок",
      "Видеозвонок",
      // German
      "Nachrichten und Anrufe sind Ende-zu-Ende-verschlüsselt",
      "Verpasster Sprachanruf",
      "Verpasster Videoanruf",
      "Sprachanruf",
      "Videoanruf",
      // Spanish
      "Los mensajes y las llamadas están cifrados de extremo a extremo",
      "Llamada perdida",
      "Llamada de voz perdida",
      "Videollamada perdida",
      "Llamada de voz",
      "Videollamada",
      // French
      "Les messages et les appels sont chiffrés de bout en bout",
      "Appel vocal manqué",
      "Appel vidéo manqué",
      "Appel vocal",
      "Appel vidéo",
      // Portuguese
      "As mensagens e as chamadas são protegidas com a criptografia de ponta a ponta",
      "As mensagens e as chamadas estão encriptadas ponta a ponta",
      "Chamada de voz perdida",
      "Chamada de vídeo perdida",
      "Chamada de voz",
      "Chamada de vídeo",
      // Italian
      "I messaggi e le chiamate sono crittografati end-to-end",
      "Chiamata vocale persa",
      "Videochiamata persa",
      "Chiamata vocale",
      "Videochiamata",
  };
  for (const std::string_view notice : kNotices) {
    if (!StartsWith(text, notice)) continue;
    if (text.size() == notice.size()) return true;
    // Not the start of a longer word.
    const auto next = static_cast<unsigned char>(text[notice.size()]);
    if (next < 0x80 && !std::isalnum(next)) return true;
  }
  return false;
}

// The text of a message's header line, or false where it is an author's notice (its text after
// U+200E, a known notice).
bool MessageText(std::string_view text, std::string_view& body) {
  const std::string_view unmarked = WithoutMarks(text);
  if (unmarked.size() != text.size() && StartsWith(text, "\xE2\x80\x8E") &&
      IsAuthoredNotice(unmarked))
    return false;
  body = unmarked;
  return true;
}

// The line ends a part of a text holds: most hold LF or CR LF alone, whose lines are found by
// one search for the LF; a CR alone ends a line too, as some phones end every line.
enum class LineEnds { kLfOrCrLf, kAny };

LineEnds LineEndsOf(std::string_view bytes) {
  const char* const end = bytes.data() + bytes.size();
  for (const char* cr = bytes.data();
       (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(end - cr)))) !=
       nullptr;
       ++cr)
    if (cr + 1 == end || cr[1] != '\n') return LineEnds::kAny;
  return LineEnds::kLfOrCrLf;
}

// The line that starts at `pos`, without its line end; `pos` moves past it. Where a CR alone may
// end a line, the ends are looked for a window at a time, so that a text without one kind of line
// end is not searched to its end for every line.
std::string_view NextLine(std::string_view text, std::size_t& pos, LineEnds ends = LineEnds::kAny) {
  const char* const begin = text.data() + pos;
  const std::size_t left = text.size() - pos;
  if (ends == LineEnds::kLfOrCrLf) {
    const auto* const newline = static_cast<const char*>(std::memchr(begin, '\n', left));
    std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - begin) : left;
    pos += newline != nullptr ? length + 1 : length;
    if (length > 0 && begin[length - 1] == '\r') --length;
    return {begin, length};
  }
  constexpr std::size_t kWindow = 4096;
  for (std::size_t length = 0;;) {
    const char* const from = begin + length;
    const std::size_t window = std::min(left - length, kWindow);
    const auto* const newline = static_cast<const char*>(std::memchr(from, '\n', window));
    const std::size_t before =
        newline != nullptr ? static_cast<std::size_t>(newline - from) : window;
    if (const auto* const cr = static_cast<const char*>(std::memchr(from, '\r', before))) {
      length += static_cast<std::size_t>(cr - from);
      pos += length + (length + 1 < left && begin[length + 1] == '\n' ? 2 : 1);
      return {begin, length};
    }
    length += before;
    if (newline != nullptr) {
      pos += length + 1;
      return {begin, length};
    }
    if (length == left) {
      pos += length;
      return {begin, length};
    }
  }
}

// `lines` without the line ends it closes with: a message's last line break, or the blank lines
// after it, is no trailing space of its text.
std::string_view WithoutClosingLineEnds(std::string_view lines) {
  while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r')) lines.remove_suffix(1);
  return lines;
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
// above 31 or of four digits is the year, a field above 12 the day. Counted, so that where headers
// disagree the order most of them show wins; a date no order makes (13/13/19, 32/13/2008) shows
// nothing.
class OrderEvidence {
 public:
  void Add(const Header& h) {
    const auto within = [](int field, int most) { return field >= 1 && field <= most; };
    if (h.digits[0] == 4 || h.fields[0] > 31) {
      if (within(h.fields[1], 12) && within(h.fields[2], 31)) ++yearFirst_;
      return;
    }
    const bool dayFirst = within(h.fields[0], 31) && within(h.fields[1], 12);
    const bool monthFirst = within(h.fields[0], 12) && within(h.fields[1], 31);
    if (!dayFirst && !monthFirst) return;
    if (h.digits[2] == 4 || h.fields[2] > 31) ++yearLast_;
    if (!monthFirst) ++firstIsDay_;
    if (!dayFirst) ++secondIsDay_;
  }
  void Add(const OrderEvidence& other) {
    yearFirst_ += other.yearFirst_;
    yearLast_ += other.yearLast_;
    firstIsDay_ += other.firstIsDay_;
    secondIsDay_ += other.secondIsDay_;
  }
  DateOrder Shown() const {
    if (yearFirst_ > yearLast_) return DateOrder::kYearMonthDay;
    if (firstIsDay_ > 0 && firstIsDay_ >= secondIsDay_) return DateOrder::kDayMonthYear;
    if (secondIsDay_ > 0) return DateOrder::kMonthDayYear;
    return DateOrder::kUnknown;
  }

 private:
  std::size_t yearFirst_ = 0, yearLast_ = 0, firstIsDay_ = 0, secondIsDay_ = 0;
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

// A chat has few authors: a look along them is faster than hashing each message's.
constexpr std::size_t kFewAuthors = 8;

class AuthorList {
 public:
  std::size_t IndexOf(std::string_view author) {
    const std::size_t few = std::min(names_.size(), kFewAuthors);
    for (std::size_t i = 0; i < few; ++i)
      if (names_[i] == author) return i;
    if (names_.size() > kFewAuthors)
      if (const auto found = index_.find(std::string(author)); found != index_.end())
        return found->second;
    index_.emplace(author, names_.size());
    names_.emplace_back(author);
    return names_.size() - 1;
  }
  const std::vector<std::string>& Names() const { return names_; }
  std::vector<std::string> TakeNames() { return std::move(names_); }

 private:
  std::vector<std::string> names_;  // in the order they first write
  std::unordered_map<std::string, std::size_t> index_;
};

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

// A part of the text of whole lines, parsed beside the others.
struct LineRange {
  std::size_t begin = 0, end = 0;
};

// Cut after a line end near each even share of the text, so that every part holds whole lines;
// a text too small to share stays one part.
std::vector<LineRange> LineRangesOf(std::string_view text, const ChatParseSplit& split) {
  const std::size_t most = split.mostParts != 0 ? split.mostParts : MostParallelParts();
  const std::size_t count =
      std::clamp<std::size_t>(text.size() / std::max<std::size_t>(split.leastPartBytes, 1), 1,
                              std::max<std::size_t>(most, 1));
  std::vector<LineRange> ranges;
  ranges.reserve(count);
  std::size_t begin = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t nominal = text.size() / count * i;
    if (nominal < begin) continue;
    // Past the line end after it, of whichever kind; a cut never parts a CR LF.
    std::size_t cut = nominal;
    if (nominal > 0 && text[nominal - 1] == '\r' && text[nominal] == '\n')
      ++cut;
    else
      NextLine(text, cut);
    if (cut >= text.size()) break;
    ranges.push_back({begin, cut});
    begin = cut;
  }
  ranges.push_back({begin, text.size()});
  return ranges;
}

// What the first pass finds in a part: how many headers of each shape, and what their dates show
// of the date's order. Nothing is kept of the headers themselves.
struct ShapeFigures {
  std::size_t counts[2] = {0, 0};  // plain, bracketed
  OrderEvidence evidence[2];
  std::uint64_t lines = 0;
  LineEnds ends = LineEnds::kAny;
};

ShapeFigures FiguresOf(std::string_view text, LineRange range) {
  ShapeFigures figures;
  const std::string_view bounded = text.substr(0, range.end);
  figures.ends = LineEndsOf(bounded.substr(range.begin));
  Header header;
  std::string_view rest;
  for (std::size_t pos = range.begin; pos < bounded.size();) {
    const std::string_view line = NextLine(bounded, pos, figures.ends);
    ++figures.lines;
    if (!ParseHeader(line, header, rest)) continue;
    ++figures.counts[header.bracketed];
    figures.evidence[header.bracketed].Add(header);
  }
  return figures;
}

// The file's shape and the order of its dates, known from the first pass over every part.
struct FileShape {
  bool bracketed = false;
  DateOrder order = DateOrder::kUnknown;
};

// The lines of the file's shape that look like a header but hold no date or time there can be
// (13/13/19, 13:37 p.m.): read as text, and told, by their numbers, the first few of them.
struct ImpossibleHeaders {
  static constexpr std::size_t kNamed = 5;
  std::size_t count = 0;
  std::uint64_t lines[kNamed] = {};

  void Add(std::uint64_t line) {
    if (count < kNamed) lines[count] = line;
    ++count;
  }
  // Those of a part that follows, its lines numbered after `linesBefore`.
  void Add(const ImpossibleHeaders& part, std::uint64_t linesBefore) {
    for (std::size_t i = 0; i < std::min(part.count, kNamed); ++i)
      if (count + i < kNamed) lines[count + i] = part.lines[i] + linesBefore;
    count += part.count;
  }
};

// What the second pass finds in a part besides its messages. Its first lines, up to its first
// header of the file's shape, continue the message the parts before left open, or belong to none:
// only the parts before can tell, so they are kept as they stand. Its last message may go on into
// the next.
struct PartWalk {
  std::string_view leading;
  bool sawHeader = false;  // of a message or a notice
  bool endsOpen = false;   // its last message's continuation lines may go on in the next part
  // The last message's text on its header line and where the lines that continue it begin.
  std::string_view lastBody;
  std::size_t lastContinuation = 0;
  std::size_t systemLines = 0;
  std::size_t linesOfNone = 0;  // after a notice, within the part
  std::uint64_t lines = 0;
  ImpossibleHeaders impossible;
};

// Appends the lines of `lines` to a message's text, each after a space.
void AppendContinuation(std::string& out, std::string_view lines) {
  std::size_t pos = 0;
  while (pos < lines.size()) {
    out += ' ';
    AppendFlattened(out, NextLine(lines, pos));
  }
}

std::size_t NonBlankLines(std::string_view lines) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < lines.size();)
    if (!WithoutMarks(NextLine(lines, pos)).empty()) ++count;
  return count;
}

bool operator==(FileShape a, FileShape b) {
  return a.bracketed == b.bracketed && a.order == b.order;
}

// A message header of the file's shape: its wall time, author and the text on its line; false for
// any other line, a notice's header among them.
bool MessageHeader(std::string_view line, FileShape shape, std::int64_t& wallTime,
                   std::string_view& author, std::string_view& body) {
  Header header;
  std::string_view rest;
  return ParseHeader(line, header, rest) && header.bracketed == shape.bracketed &&
         WallTimeOf(header, shape.order, wallTime) && SplitAuthor(rest, author, body) &&
         MessageText(body, body);
}

// Along the headers of the file's shape: messages, the lines between that continue them, and the
// notices left out. A header of the other shape, or of a date that is none, is such a line. Each
// message goes to `made(wallTime, author, line, body, continuation)` once the lines that continue
// it within the part are known.
template <class Made>
PartWalk WalkMessages(std::string_view text, LineRange range, FileShape shape,
                      std::uint64_t firstLine, LineEnds ends, Made&& made,
                      ShapeFigures* figures = nullptr) {
  PartWalk part;
  const std::string_view bounded = text.substr(0, range.end);
  // The message still open: it is handed on once its continuation lines are known.
  bool open = false;
  std::int64_t openTime = 0;
  std::string_view openAuthor, openBody;
  std::uint64_t openLine = 0;
  std::size_t taken = range.begin;  // where the lines not yet given to a message start
  const auto takeLinesBefore = [&](std::size_t end) {
    const std::string_view lines = text.substr(taken, end - taken);
    if (!part.sawHeader) {
      part.leading = lines;
      return;
    }
    if (!open) {
      part.linesOfNone += NonBlankLines(lines);
      return;
    }
    made(openTime, openAuthor, openLine, openBody, WithoutClosingLineEnds(lines));
  };
  std::uint64_t number = firstLine - 1;
  Header header;
  std::string_view rest;
  for (std::size_t pos = range.begin; pos < bounded.size();) {
    const std::size_t start = pos;
    const std::string_view line = NextLine(bounded, pos, ends);
    ++number;
    std::int64_t wallTime = 0;
    if (!ParseHeader(line, header, rest)) continue;
    if (figures != nullptr) {
      ++figures->counts[header.bracketed];
      figures->evidence[header.bracketed].Add(header);
    }
    if (header.bracketed != shape.bracketed) continue;
    if (!WallTimeOf(header, shape.order, wallTime)) {
      part.impossible.Add(number);
      continue;
    }
    takeLinesBefore(start);
    part.sawHeader = true;
    taken = pos;
    std::string_view author, body;
    if (!SplitAuthor(rest, author, body) || !MessageText(body, openBody)) {
      ++part.systemLines;
      open = false;
      continue;
    }
    open = true;
    openTime = wallTime;
    openAuthor = author;
    openLine = number;
  }
  takeLinesBefore(range.end);
  part.endsOpen = open;
  if (open) {
    part.lastBody = openBody;
    part.lastContinuation = taken;
  }
  part.lines = number - (firstLine - 1);
  return part;
}

// A part's messages, each text made in one sized copy.
struct PartMessages {
  PartWalk walk;
  std::vector<ChatMessage> messages;  // `author` indexes `authors`, the part's own
  std::vector<std::string> authors;
};

PartMessages MessagesOf(std::string_view text, LineRange range, FileShape shape,
                        std::uint64_t firstLine, LineEnds ends, std::size_t expected) {
  PartMessages part;
  part.messages.reserve(expected);
  AskForLargePages(part.messages.data(), expected * sizeof(ChatMessage));
  AuthorList authors;
  part.walk = WalkMessages(text, range, shape, firstLine, ends,
                           [&](std::int64_t wallTime, std::string_view author, std::uint64_t line,
                               std::string_view body, std::string_view continuation) {
                             ChatMessage& message = part.messages.emplace_back();
                             message.wallTime = wallTime;
                             message.author = authors.IndexOf(author);
                             message.line = line;
                             message.text.reserve(body.size() + continuation.size() + 1);
                             AppendChatText(message.text, body, continuation);
                           });
  part.authors = authors.TakeNames();
  return part;
}

// The file's shape and the order of its dates from what the headers of all its parts show; the
// warning about an order taken from the locale goes to `chat`.
FileShape ShapeShown(const std::vector<ShapeFigures>& figures, const std::string& label,
                     DateOrder order, DateOrder localeOrder, ChatText& chat) {
  ShapeFigures file;
  for (const ShapeFigures& part : figures) {
    for (int shape = 0; shape < 2; ++shape) {
      file.counts[shape] += part.counts[shape];
      file.evidence[shape].Add(part.evidence[shape]);
    }
  }
  // The file's shape is that of most of its headers.
  FileShape shape;
  shape.bracketed = file.counts[1] > file.counts[0];
  // What the file's own dates show wins; an order given decides only what they leave open, so
  // that one run can take two phones' files of different orders.
  chat.order = file.evidence[shape.bracketed].Shown();
  if (chat.order == DateOrder::kUnknown) chat.order = order;
  if (chat.order == DateOrder::kUnknown && file.counts[shape.bracketed] > 0) {
    chat.order = localeOrder == DateOrder::kUnknown ? DateOrder::kDayMonthYear : localeOrder;
    chat.problems.push_back(
        {ExportProblem::Kind::kWarning,
         label + ": every date could be read either way; taken as " + OrderName(chat.order) +
             ", the locale's order (--date-order=dmy, mdy or ymd says otherwise)"});
  }
  shape.order = chat.order;
  return shape;
}

// The same from a first pass over `ranges`, their figures kept in `figures`.
FileShape ShapeOf(std::string_view text, const std::vector<LineRange>& ranges,
                  const std::string& label, DateOrder order, DateOrder localeOrder, ChatText& chat,
                  std::vector<ShapeFigures>& figures) {
  figures.assign(ranges.size(), ShapeFigures());
  ParallelFor(ranges.size(), [&](std::size_t i) { figures[i] = FiguresOf(text, ranges[i]); });
  return ShapeShown(figures, label, order, localeOrder, chat);
}

// What ends every parse: the lines that belong to no message told, a chat without one refused.
void FinishChat(ChatText& chat, const std::string& label, const ImpossibleHeaders& impossible,
                std::size_t linesOfNone, std::size_t messages) {
  if (impossible.count == 1)
    chat.problems.push_back({ExportProblem::Kind::kWarning,
                             label + ": line " + std::to_string(impossible.lines[0]) +
                                 " looks like a header but holds no date or time there can be; "
                                 "read as text, not as a header"});
  if (impossible.count > 1) {
    std::string lines;
    const std::size_t named = std::min(impossible.count, ImpossibleHeaders::kNamed);
    for (std::size_t i = 0; i < named; ++i) {
      if (i > 0) lines += i + 1 == named && named == impossible.count ? " and " : ", ";
      lines += std::to_string(impossible.lines[i]);
    }
    if (named < impossible.count) {
      // Formatted, not joined: a short literal is stored in pieces, which a spelling check of
      // the program reads as words.
      char rest[48];
      std::snprintf(rest, sizeof rest, " and %zu more", impossible.count - named);
      lines += rest;
    }
    chat.problems.push_back({ExportProblem::Kind::kWarning,
                             label + ": " + std::to_string(impossible.count) +
                                 " lines look like headers but hold no date or time there can be "
                                 "(lines " +
                                 lines + "); read as text, not as headers"});
  }
  if (linesOfNone > 0)
    chat.problems.push_back({ExportProblem::Kind::kWarning,
                             label + ": " + std::to_string(linesOfNone) +
                                 " lines belong to no message (before the first or after a "
                                 "notice) and are left out"});
  if (messages == 0)
    throw EExportError(label + ": holds no message of a chat",
                       {ExportFailure::Kind::kHoldsNoMessages, label});
}

// Where a part of whole messages may begin, for a parse that hands each part to a sink of its
// own: at a message's header, within the part the first pass cut, where `canCut` allows it after
// the message before. Found side by side; a part where no cut is allowed joins the one before.
std::vector<LineRange> MessageRangesOf(std::string_view text, const std::vector<LineRange>& lines,
                                       FileShape shape, const ChatCutRule& canCut,
                                       std::vector<std::int64_t>& before) {
  std::vector<std::size_t> cuts(lines.size(), 0);
  std::vector<std::int64_t> times(lines.size(), 0);
  ParallelFor(lines.size(), [&](std::size_t i) {
    if (i == 0) return;
    const std::string_view bounded = text.substr(0, lines[i].end);
    bool seen = false;
    std::int64_t previous = 0;
    for (std::size_t pos = lines[i].begin; pos < bounded.size();) {
      const std::size_t start = pos;
      std::int64_t wallTime = 0;
      std::string_view author, body;
      if (!MessageHeader(NextLine(bounded, pos), shape, wallTime, author, body)) continue;
      if (seen && canCut(previous, wallTime)) {
        cuts[i] = start;
        times[i] = previous;
        return;
      }
      seen = true;
      previous = wallTime;
    }
  });
  std::vector<LineRange> ranges;
  before.clear();
  std::size_t begin = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (cuts[i] <= begin) continue;
    ranges.push_back({begin, cuts[i]});
    before.push_back(times[i]);
    begin = cuts[i];
  }
  ranges.push_back({begin, text.size()});
  return ranges;
}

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

void AppendChatText(std::string& out, std::string_view body, std::string_view continuation) {
  AppendFlattened(out, body);
  AppendContinuation(out, continuation);
}

ChatText ParseChatText(std::string_view text, const std::string& label, DateOrder order,
                       DateOrder localeOrder, ChatMessageSink& sink, const ChatParseSplit& split) {
  // Both passes go over the parts side by side; a message's continuation lines that run on past
  // the end of a part are joined to it afterwards, in the file's order.
  const std::vector<LineRange> ranges = LineRangesOf(text, split);
  ChatText chat;
  std::vector<ShapeFigures> figures;
  const FileShape shape = ShapeOf(text, ranges, label, order, localeOrder, chat, figures);

  std::vector<std::uint64_t> firstLines(ranges.size(), 1);
  for (std::size_t i = 1; i < ranges.size(); ++i)
    firstLines[i] = firstLines[i - 1] + figures[i - 1].lines;
  std::size_t expected = 0;
  for (const ShapeFigures& part : figures) expected += part.counts[shape.bracketed];
  sink.Expect(expected);
  std::vector<PartMessages> parts(ranges.size());
  ParallelFor(ranges.size(), [&](std::size_t i) {
    parts[i] = MessagesOf(text, ranges[i], shape, firstLines[i], figures[i].ends,
                          figures[i].counts[shape.bracketed]);
  });

  // The parts joined in order: authors numbered as they first write in the whole file, and each
  // message handed on once the lines that continue it are known.
  AuthorList authors;
  std::size_t linesBeforeFirst = 0;
  std::size_t messages = 0;
  ImpossibleHeaders impossible;
  // A message left open by a part: its text is made again, once the bytes that continue it are
  // known, from its header line and the lines after it up to `end`.
  bool open = false;
  ChatMessage pending;
  std::string_view pendingBody;
  std::size_t pendingContinuation = 0;
  const auto handOn = [&](ChatMessage& message) {
    sink.Take(std::move(message), authors.Names());
    ++messages;
  };
  const auto handOnPending = [&](std::size_t end) {
    pending.text.clear();
    AppendChatText(
        pending.text, pendingBody,
        WithoutClosingLineEnds(text.substr(pendingContinuation, end - pendingContinuation)));
    handOn(pending);
  };
  for (PartMessages& part : parts) {
    impossible.Add(part.walk.impossible, 0);
    if (!open) linesBeforeFirst += NonBlankLines(part.walk.leading);
    if (!part.walk.sawHeader) continue;
    if (open)
      handOnPending(static_cast<std::size_t>(part.walk.leading.data() - text.data()) +
                    part.walk.leading.size());
    open = false;
    std::vector<std::size_t> authorOf(part.authors.size());
    for (std::size_t a = 0; a < part.authors.size(); ++a)
      authorOf[a] = authors.IndexOf(part.authors[a]);
    for (ChatMessage& message : part.messages) message.author = authorOf[message.author];
    const std::size_t complete = part.messages.size() - (part.walk.endsOpen ? 1 : 0);
    for (std::size_t m = 0; m < complete; ++m) handOn(part.messages[m]);
    if (part.walk.endsOpen) {
      pending = std::move(part.messages.back());
      pendingBody = part.walk.lastBody;
      pendingContinuation = part.walk.lastContinuation;
      open = true;
    }
    chat.systemLines += part.walk.systemLines;
    linesBeforeFirst += part.walk.linesOfNone;
    part = PartMessages();
  }
  if (open) handOnPending(text.size());
  chat.authors = authors.TakeNames();
  FinishChat(chat, label, impossible, linesBeforeFirst, messages);
  return chat;
}

ChatText ParseChatTextInParts(std::string_view text, const std::string& label, DateOrder order,
                              DateOrder localeOrder, const ChatCutRule& canCut,
                              const ChatPartSinks& sinkOf, const ChatParseSplit& split) {
  // One pass, not two: the file's shape is guessed from its first megabyte, and the pass that
  // hands on the messages also gathers what every header shows. Only where the whole file shows
  // otherwise (an order its dates tell only later) are the parts parsed once more, with the shape
  // then known.
  constexpr std::size_t kGuessedFrom = std::size_t{1} << 20;
  const std::vector<LineRange> lines = LineRangesOf(text, split);
  std::size_t guessEnd = std::min(text.size(), kGuessedFrom);
  if (guessEnd < text.size()) NextLine(text, guessEnd);
  ChatText guessed;
  FileShape shape =
      ShapeShown({FiguresOf(text, {0, guessEnd})}, label, order, localeOrder, guessed);

  struct Figures {
    PartWalk walk;
    ShapeFigures shapes;
    std::vector<std::string> authors;
    std::size_t messages = 0;
  };
  std::vector<Figures> parts;
  ChatText chat;
  for (;;) {
    std::vector<std::int64_t> before;
    const std::vector<LineRange> ranges = MessageRangesOf(text, lines, shape, canCut, before);
    std::vector<ChatPartSink*> sinks(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
      sinks[i] = &sinkOf(
          ChatPart{i, ranges.size(), ranges[i].end - ranges[i].begin, i == 0 ? 0 : before[i - 1]});
    parts.assign(ranges.size(), Figures());
    ParallelFor(ranges.size(), [&](std::size_t i) {
      AuthorList authors;
      ChatPartSink& sink = *sinks[i];
      parts[i].walk = WalkMessages(
          text, ranges[i], shape, 1,
          LineEndsOf(text.substr(ranges[i].begin, ranges[i].end - ranges[i].begin)),
          [&](std::int64_t wallTime, std::string_view author, std::uint64_t, std::string_view body,
              std::string_view continuation) {
            authors.IndexOf(author);
            ++parts[i].messages;
            sink.Take(wallTime, author, body, continuation);
          },
          &parts[i].shapes);
      sink.End();
      parts[i].authors = authors.TakeNames();
    });
    std::vector<ShapeFigures> shapes;
    for (const Figures& part : parts) shapes.push_back(part.shapes);
    chat = ChatText();
    const FileShape shown = ShapeShown(shapes, label, order, localeOrder, chat);
    if (shown == shape) break;
    shape = shown;
  }

  // Every part but the first begins at a message: only the first has lines before it.
  AuthorList authors;
  std::size_t linesOfNone = NonBlankLines(parts.front().walk.leading);
  std::size_t messages = 0;
  ImpossibleHeaders impossible;
  std::uint64_t linesBefore = 0;
  for (const Figures& part : parts) {
    impossible.Add(part.walk.impossible, linesBefore);
    linesBefore += part.walk.lines;
    for (const std::string& author : part.authors) authors.IndexOf(author);
    chat.systemLines += part.walk.systemLines;
    linesOfNone += part.walk.linesOfNone;
    messages += part.messages;
  }
  chat.authors = authors.TakeNames();
  FinishChat(chat, label, impossible, linesOfNone, messages);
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

namespace {

// The file's bytes up to the size it had when opened, its parts read side by side: a large chat
// is read in a fraction of the time one read takes to copy it into fresh memory. 0 on success,
// else the error.
int ReadWhole(int fd, std::size_t size, char* bytes, std::size_t& done) {
  constexpr std::size_t kLeastPart = std::size_t{4} << 20;
  const std::size_t count = ParallelParts(size, kLeastPart);
  std::vector<std::size_t> got(count, 0);
  std::vector<int> errors(count, 0);
  ParallelFor(count, [&](std::size_t i) {
    const std::size_t from = size / count * i;
    const std::size_t to = i + 1 == count ? size : size / count * (i + 1);
    while (from + got[i] < to) {
      const ssize_t n =
          pread(fd, bytes + from + got[i], to - from - got[i], static_cast<off_t>(from + got[i]));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        errors[i] = errno;
        return;
      }
      if (n == 0) return;  // the file shrank since it was opened
      got[i] += static_cast<std::size_t>(n);
    }
  });
  // What stands without a gap from the start: a file that shrank reads as what is left of it.
  done = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (errors[i] != 0) return errors[i];
    done += got[i];
    const std::size_t to = i + 1 == count ? size : size / count * (i + 1);
    if (size / count * i + got[i] < to) break;
  }
  return 0;
}

[[noreturn]] void ThrowChangedWhileRead(const std::string& path) {
  throw EChatChangedWhileRead(path + ": changed while it was read: another program cut it short",
                              {ExportFailure::Kind::kChangedWhileRead, path});
}

EExportError ChatUnreadable(const std::string& path, int error) {
  const std::string words = SysErrorMessage(error);
  return EExportError(path + ": cannot be read: " + words,
                      {ExportFailure::Kind::kCannotRead, path, 0, 0, {}, words});
}

// The file's bytes into `bytes`, as they stand when it is read; a file cut short meanwhile is
// refused, as the bytes read would be a mix of two files.
std::string_view ReadChatFile(const std::string& path, std::unique_ptr<char[]>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw ChatUnreadable(path, errno);
  std::size_t done = 0;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else {
    const auto size = static_cast<std::size_t>(info.st_size);
    // Left uninitialised: the read fills it, and clearing a large chat first costs as much again.
    bytes.reset(new char[size]);
    AskForLargePages(bytes.get(), size);
    error = ReadWhole(fd, size, bytes.get(), done);
  }
  close(fd);
  if (error != 0) throw ChatUnreadable(path, error);
  if (done < static_cast<std::size_t>(info.st_size)) ThrowChangedWhileRead(path);
  return {bytes.get(), done};
}

}  // namespace

ChatText ReadChatText(const std::string& path, DateOrder order, DateOrder localeOrder,
                      ChatMessageSink& sink) {
  std::unique_ptr<char[]> bytes;
  return ParseChatText(ReadChatFile(path, bytes), path, order, localeOrder, sink);
}

ChatText ReadChatTextInParts(const std::string& path, DateOrder order, DateOrder localeOrder,
                             const ChatCutRule& canCut, const ChatPartSinks& sinkOf,
                             const ChatParseSplit& split) {
  // Mapped, not read: a copy would take as much memory again, all of it touched for the first
  // time. Where it can't be mapped, it is read.
  int error = 0;
  const MappedFile mapped(path, error);
  if (error != 0) {
    std::unique_ptr<char[]> bytes;
    return ParseChatTextInParts(ReadChatFile(path, bytes), path, order, localeOrder, canCut, sinkOf,
                                split);
  }
  ChatText chat =
      ParseChatTextInParts(mapped.Bytes(), path, order, localeOrder, canCut, sinkOf, split);
  if (mapped.Shrank()) ThrowChangedWhileRead(path);
  return chat;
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
