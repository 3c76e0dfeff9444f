// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-scan: times HasTextFiles, which the window runs on every keystroke, on folders
// of 10 and 100,000 entries, against the bare directory read it cannot avoid. The one *.txt
// entry of each folder is placed late (or early) in the order in which readdir delivers the
// entries, which on ext4 is the order of the names' hashes, not of their creation.
//
// Usage: pairloom-bench-scan WORK_FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/FolderScan.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pairloom-bench-scan: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void Touch(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  close(fd);
}

bool IsText(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".txt") == 0;
}

std::vector<std::string> EntriesInReaddirOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) Fail("cannot open " + folder);
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

enum class Place { kEarly, kLate, kEverywhere };

// The folder holds count - 1 filler files and one note*.txt, or only message files. Many candidate
// notes are created and all but the one delivered last (or first) are removed again; removing
// entries leaves the order of the others as it was.
void BuildFolder(const std::string& folder, int count, Place place) {
  if (mkdir(folder.c_str(), 0755) != 0) Fail("cannot create " + folder);
  char name[64];
  if (place == Place::kEverywhere) {  // an archive: every entry is a message file
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "/2008%08d.txt", i);
      Touch(folder + name);
    }
    return;
  }
  for (int i = 0; i < count - 1; ++i) {
    std::snprintf(name, sizeof name, "/photo%06d.jpg", i);
    Touch(folder + name);
  }
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(name, sizeof name, "/note%04d.txt", i);
    Touch(folder + name);
  }
  const std::vector<std::string> order = EntriesInReaddirOrder(folder);
  std::string keep;
  for (const std::string& entry : order)
    if (IsText(entry.c_str()) && (keep.empty() || place == Place::kLate)) keep = entry;
  for (const std::string& entry : order)
    if (IsText(entry.c_str()) && entry != keep && unlink((folder + "/" + entry).c_str()) != 0)
      Fail("cannot remove " + entry);
}

// Position (1-based, "." and ".." included) of the first *.txt entry and the number of entries.
std::pair<std::size_t, std::size_t> TextPosition(const std::string& folder) {
  const std::vector<std::string> order = EntriesInReaddirOrder(folder);
  for (std::size_t i = 0; i < order.size(); ++i)
    if (IsText(order[i].c_str())) return {i + 1, order.size()};
  return {0, order.size()};
}

// Median time of one call in microseconds, over batches sized to take about 20 ms each.
double MedianMicroseconds(const std::function<void()>& call) {
  using Clock = std::chrono::steady_clock;
  call();
  int perBatch = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < perBatch; ++i) call();
    if (Clock::now() - start > std::chrono::milliseconds(20) || perBatch >= (1 << 20)) break;
    perBatch *= 2;
  }
  std::vector<double> samples;
  for (int batch = 0; batch < 15; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < perBatch; ++i) call();
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    samples.push_back(took.count() / perBatch);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

volatile std::size_t sink;

void ReadWholeDirectory(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  std::size_t n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  sink = n;
}

void ReadUpToText(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = readdir(dir))
    if (IsText(entry->d_name)) break;
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pairloom-bench-scan WORK_FOLDER\n");
    return 2;
  }
  const std::string work = argv[1];
  if (mkdir(work.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create " + work);
  struct Case {
    const char* label;
    int count;
    Place place;
  };
  const Case cases[] = {{"10-late", 10, Place::kLate},
                        {"100000-late", 100000, Place::kLate},
                        {"100000-early", 100000, Place::kEarly},
                        {"100000-archive", 100000, Place::kEverywhere}};
  std::printf(
      "| folder | entries | first *.txt at | HasTextFiles | readdir up to it | whole readdir |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const Case& c : cases) {
    const std::string folder = work + "/" + c.label;
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) BuildFolder(folder, c.count, c.place);
    const auto [position, entries] = TextPosition(folder);
    const double has = MedianMicroseconds([&] { sink = pairloom::HasTextFiles(folder); });
    const double upTo = MedianMicroseconds([&] { ReadUpToText(folder); });
    const double whole = MedianMicroseconds([&] { ReadWholeDirectory(folder); });
    std::printf("| %s | %zu | %zu | %.1f us | %.1f us | %.1f us |\n", c.label, entries, position,
                has, upTo, whole);
  }
  return 0;
}
