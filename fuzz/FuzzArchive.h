// SPDX-License-Identifier: GPL-3.0-or-later
// How a fuzz input becomes two message folders: the messages each participant gets (names,
// some that can't decode, some unreadable), written as real files. Shared by the builder's fuzz
// target and the tests that replay its corpus.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/DateTime.h"

namespace pairloom::fuzzing {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t count) {
    std::string s;
    while (count-- > 0 && at_ < size_) s += static_cast<char>(data_[at_++]);
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Message {
  int participant = 0;  // 0 lead, 1 follower
  std::string fileName;
  std::string content;
  TDateTime time = 0;
  bool valid = true;
  bool readable = true;  // false: a dangling link stands in its place
};

// Few distinct values, so that equal minutes, group boundaries and month ends meet often; the
// years reach both ends of the range and the negative day numbers before 1900.
inline DateTimeFields MakeFields(Input& in, bool& valid) {
  static constexpr int kYears[] = {2008, 2008, 2009, 1899, 1, 9999};
  static constexpr int kMonths[] = {1, 2, 3, 12};
  static constexpr int kDays[] = {1, 2, 3, 28, 29, 30, 31};
  static constexpr int kHours[] = {0, 1, 2, 3, 3, 4, 12, 23};
  static constexpr int kMinutes[] = {0, 0, 1, 59};
  DateTimeFields f;
  f.year = kYears[in.Byte() % 6];
  const std::uint8_t month = in.Byte();
  f.month = month == 0xFF ? 13 : kMonths[month % 4];  // now and then a name that can't decode
  valid = f.month <= 12;
  f.day = kDays[in.Byte() % 7];
  if (valid && f.day > DaysInMonth(f.year, f.month)) f.day = DaysInMonth(f.year, f.month);
  f.hour = kHours[in.Byte() % 8];
  f.minute = kMinutes[in.Byte() % 4];
  return f;
}

// The messages of the input by path, for the two folders (each ending in '/'). Later files of
// the same name replace earlier ones, as on disk.
inline std::map<std::string, Message> MessagesOfInput(Input& in, const std::string folders[2]) {
  std::map<std::string, Message> byPath;
  for (int p = 0; p < 2; ++p) {
    const std::uint8_t countByte = in.Byte();
    const int count = countByte >= 240 ? 60 + countByte % 10 : countByte % 16;
    for (int i = 0; i < count; ++i) {
      Message m;
      m.participant = p;
      const DateTimeFields f = MakeFields(in, m.valid);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour,
                    f.minute);
      const std::uint8_t kind = in.Byte();
      m.fileName = std::string(digits) + (kind % 8 == 0 ? ".TXT" : ".txt");
      m.readable = kind != 0x55;
      // A unique tag ties each line to its message; the rest of the text is fuzzed.
      m.content = "#" + std::to_string(p) + "." + std::to_string(i) + "|" + in.Bytes(in.Byte() % 8);
      if (m.valid) TryEncodeDateTime(f, m.time);
      byPath[folders[p] + m.fileName] = m;
    }
  }
  return byPath;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    std::abort();
  close(fd);
}

// The files on disk, a dangling link for each unreadable one, and a notes.txt in the lead's
// folder that merely ends in .txt and takes no part.
inline void WriteArchive(const std::map<std::string, Message>& byPath,
                         const std::string& leadFolder) {
  WriteFile(leadFolder + "notes.txt", "not a message");
  for (const auto& [path, m] : byPath) {
    if (m.readable)
      WriteFile(path, m.content);
    else if (symlink("missing", path.c_str()) != 0)
      std::abort();
  }
}

inline void RemoveArchive(const std::map<std::string, Message>& byPath,
                          const std::string& leadFolder) {
  for (const auto& [path, m] : byPath) unlink(path.c_str());
  unlink((leadFolder + "notes.txt").c_str());
}

}  // namespace pairloom::fuzzing
