// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-floor: the least work any merger of two archives must do, as a yardstick for
// the real programs: list both folders' message names, put them in transcript order, then open,
// stat, read and close every message file once. It builds no lines and writes nothing. With
// --parallel N the same reads are spread over N threads, in the same order, many in flight at
// once: the floor for a merger that reads ahead. With --private N each of those threads first
// takes a descriptor table of its own (Linux), so that their opens and closes do not queue on
// the process's one table: the floor for readers that share none.
//
// Usage: pairloom-bench-floor [--parallel N | --private N] LEAD_FOLDER FOLLOWER_FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A message file name is 16 bytes; held as such, without a heap block each.
using Name = std::array<char, 16>;

std::vector<Name> MessageNames(const std::string& folder) {
  std::vector<Name> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::size_t length = std::strlen(entry->d_name);
    if (length == 16 && strcasecmp(entry->d_name + 12, ".txt") == 0) {
      Name name;
      std::memcpy(name.data(), entry->d_name, name.size());
      names.push_back(name);
    }
  }
  closedir(dir);
  // Twelve digits first: byte order of the first twelve characters is time order.
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return std::memcmp(a.data(), b.data(), 12) < 0; });
  return names;
}

// Opens, stats, reads and closes one file; false on any failure.
bool ReadWhole(const std::string& path, std::string& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    return false;
  }
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (ok) {
    buffer.resize(static_cast<std::size_t>(info.st_size));
    ok = info.st_size == 0 || read(fd, buffer.data(), buffer.size()) == info.st_size;
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  bool ownTables = false;
  if (argc == 5 &&
      (std::strcmp(argv[1], "--parallel") == 0 || std::strcmp(argv[1], "--private") == 0)) {
    ownTables = std::strcmp(argv[1], "--private") == 0;
    threads = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 3 || threads < 0) {
    std::fprintf(stderr,
                 "usage: pairloom-bench-floor [--parallel N | --private N] LEAD_FOLDER "
                 "FOLLOWER_FOLDER\n");
    return 2;
  }
  const std::string folders[2] = {std::string(argv[1]) + "/", std::string(argv[2]) + "/"};
  const std::vector<Name> lists[2] = {MessageNames(folders[0]), MessageNames(folders[1])};

  // The merge order of the transcript: the earlier head, the follower's on equal minutes.
  std::size_t next[2] = {0, 0};
  std::vector<std::pair<int, std::size_t>> order;
  order.reserve(lists[0].size() + lists[1].size());
  while (next[0] < lists[0].size() || next[1] < lists[1].size()) {
    int side = 1;
    if (next[1] == lists[1].size() ||
        (next[0] < lists[0].size() &&
         std::memcmp(lists[0][next[0]].data(), lists[1][next[1]].data(), 12) < 0))
      side = 0;
    order.emplace_back(side, next[side]++);
  }

  std::atomic<std::size_t> claimed{0};
  std::atomic<unsigned long long> bytes{0};
  std::atomic<bool> failed{false};
  const auto readAll = [&] {
    if (ownTables && unshare(CLONE_FILES) != 0) {
      std::perror("unshare");
      failed = true;
    }
    std::string buffer;
    std::string path;
    unsigned long long mine = 0;
    for (std::size_t i; (i = claimed.fetch_add(1)) < order.size() && !failed;) {
      const auto [side, index] = order[i];
      path.assign(folders[side]).append(lists[side][index].data(), 16);
      if (!ReadWhole(path, buffer)) failed = true;
      mine += buffer.size();
    }
    bytes += mine;
  };
  if (threads == 0) {
    readAll();
  } else {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(readAll);
    for (auto& thread : pool) thread.join();
  }
  if (failed) return 1;
  std::printf("%zu files, %llu bytes\n", order.size(), bytes.load());
  return 0;
}
