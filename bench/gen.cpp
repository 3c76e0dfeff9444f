// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-gen: builds a synthetic pair of message archives for the benchmarks. The same
// seed and count always give the same folders, byte for byte, on every machine: the random
// numbers come from our own generator, not from the standard library's distributions.
//
// Usage: pairloom-bench-gen [--seed S] COUNT OUT_FOLDER
// Writes OUT_FOLDER/Master and OUT_FOLDER/Slave, which must not exist yet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/Random.h"

namespace {

using pairloom::bench::Random;

constexpr int kFirstYear = 2005;
constexpr int kYears = 10;
constexpr std::uint32_t kMinutesPerDay = 24 * 60;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct Calendar {
  // Day index (0 = 1 January of kFirstYear) to year, month and day.
  std::vector<int> year, month, day;
  Calendar() {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int y = kFirstYear; y < kFirstYear + kYears; ++y)
      for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0); ++d) {
          year.push_back(y);
          month.push_back(m);
          day.push_back(d);
        }
  }
  std::uint32_t Minutes() const { return static_cast<std::uint32_t>(year.size()) * kMinutesPerDay; }
};

// A minute of the whole span: 40 % within an hour either side of midnight, 20 % within half an
// hour of 03:00 (the day boundary), the rest anywhere in the day.
std::uint32_t PickMinute(Random& random, const Calendar& calendar) {
  const std::uint32_t days = static_cast<std::uint32_t>(calendar.year.size());
  const std::uint32_t total = calendar.Minutes();
  const std::uint32_t day = random.Below(days);
  const std::uint32_t kind = random.Below(100);
  std::int64_t minute;
  if (kind < 40)
    minute = static_cast<std::int64_t>(day) * kMinutesPerDay - 60 + random.Below(120);
  else if (kind < 60)
    minute = static_cast<std::int64_t>(day) * kMinutesPerDay + 150 + random.Below(61);
  else
    minute = static_cast<std::int64_t>(day) * kMinutesPerDay + random.Below(kMinutesPerDay);
  return static_cast<std::uint32_t>((minute + total) % total);
}

// One folder's taken minutes; a taken minute moves the message to the next free one, so that
// the clusters stay dense without ever repeating a name within a folder.
class Minutes {
 public:
  explicit Minutes(std::uint32_t count) : taken_(count, false) {}
  bool Taken(std::uint32_t m) const { return taken_[m]; }
  std::uint32_t TakeFree(std::uint32_t m) {
    while (taken_[m]) m = (m + 1) % static_cast<std::uint32_t>(taken_.size());
    taken_[m] = true;
    return m;
  }

 private:
  std::vector<bool> taken_;
};

std::string FileName(const Calendar& calendar, std::uint32_t minute) {
  const std::uint32_t day = minute / kMinutesPerDay;
  const std::uint32_t inDay = minute % kMinutesPerDay;
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02u%02u.txt", calendar.year[day],
                calendar.month[day], calendar.day[day], inDay / 60, inDay % 60);
  return name;
}

// 1 to 300 bytes, mostly short: Cyrillic letters of Windows-1251 (0xC0..0xFF, with Ё and ё),
// blanks, some Latin, digits and punctuation, and now and then a CR LF line break.
std::string MessageText(Random& random) {
  std::uint32_t length = 1 + random.Below(60);
  if (random.Percent(25)) length = 1 + random.Below(300);
  std::string text;
  text.reserve(length);
  const bool withBreak = random.Percent(15);
  while (text.size() < length) {
    const std::uint32_t kind = random.Below(100);
    if (kind < 65)
      text += static_cast<char>(0xC0 + random.Below(64));
    else if (kind < 67)
      text += random.Percent(50) ? '\xA8' : '\xB8';
    else if (kind < 82)
      text += ' ';
    else if (kind < 90)
      text += static_cast<char>('a' + random.Below(26));
    else if (kind < 95)
      text += static_cast<char>('0' + random.Below(10));
    else
      text += ",.!?-:;()"[random.Below(9)];
  }
  if (withBreak && length >= 4) {
    const std::size_t at = 1 + random.Below(length - 2);
    text[at] = '\r';
    text[at + 1] = '\n';
  }
  return text;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pairloom-bench-gen: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  if (!content.empty() &&
      write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    Fail("cannot write " + path);
  if (close(fd) != 0) Fail("cannot close " + path);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: pairloom-bench-gen [--seed S] COUNT OUT_FOLDER\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 20080305;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--seed") == 0) {
    seed = std::strtoull(argv[arg + 1], nullptr, 10);
    arg += 2;
  }
  if (argc - arg != 2) Usage();
  char* end = nullptr;
  const unsigned long count = std::strtoul(argv[arg], &end, 10);
  if (*end != '\0' || count == 0 || count > 2000000) Usage();
  const std::string out = argv[arg + 1];

  const Calendar calendar;
  const std::string folders[2] = {out + "/Master", out + "/Slave"};
  if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create " + out);
  for (const std::string& folder : folders)
    if (mkdir(folder.c_str(), 0755) != 0) Fail("cannot create " + folder);

  Random random(seed);
  Minutes taken[2] = {Minutes(calendar.Minutes()), Minutes(calendar.Minutes())};
  std::vector<std::uint32_t> leadMinutes;
  unsigned long files[2] = {0, 0}, empty = 0, collisions = 0;
  unsigned long long bytes = 0;
  for (unsigned long i = 0; i < count; ++i) {
    const int side = static_cast<int>(random.Below(2));
    std::uint32_t minute = PickMinute(random, calendar);
    // Every tenth follower message lands in a minute the lead already used.
    if (side == 1 && !leadMinutes.empty() && random.Percent(10)) {
      const std::uint32_t wanted = leadMinutes[random.Below(leadMinutes.size())];
      if (!taken[1].Taken(wanted)) minute = wanted, ++collisions;
    }
    minute = taken[side].TakeFree(minute);
    if (side == 0) leadMinutes.push_back(minute);
    // About one message in two thousand is an empty file, and the first of each folder is one.
    const bool isEmpty = files[side] == 0 || random.Below(2000) == 0;
    const std::string text = isEmpty ? std::string() : MessageText(random);
    WriteFile(folders[side] + "/" + FileName(calendar, minute), text);
    ++files[side];
    empty += isEmpty;
    bytes += text.size();
  }
  std::printf(
      "%lu messages: %lu lead, %lu follower, %lu empty, %lu same-minute pairs, %llu text bytes\n",
      count, files[0], files[1], empty, collisions, bytes);
  return 0;
}
