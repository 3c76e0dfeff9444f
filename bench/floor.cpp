// pairloom-bench-floor: the least work any merger of two archives must do, as a yardstick for
// the real programs: list both folders' message names, put them in transcript order, then open,
// stat, read and close every message file once. It builds no lines and writes nothing.
//
// Usage: pairloom-bench-floor LEAD_FOLDER FOLLOWER_FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pairloom-bench-floor LEAD_FOLDER FOLLOWER_FOLDER\n");
    return 2;
  }
  const std::string folders[2] = {std::string(argv[1]) + "/", std::string(argv[2]) + "/"};
  const std::vector<Name> lists[2] = {MessageNames(folders[0]), MessageNames(folders[1])};

  // The merge order of the transcript: the earlier head, the follower's on equal minutes.
  std::size_t next[2] = {0, 0};
  std::string buffer;
  std::string path;
  unsigned long long bytes = 0;
  unsigned long files = 0;
  while (next[0] < lists[0].size() || next[1] < lists[1].size()) {
    int side = 1;
    if (next[1] == lists[1].size() ||
        (next[0] < lists[0].size() &&
         std::memcmp(lists[0][next[0]].data(), lists[1][next[1]].data(), 12) < 0))
      side = 0;
    path.assign(folders[side]).append(lists[side][next[side]].data(), 16);
    ++next[side];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(path.c_str());
      return 1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) return 1;
    buffer.resize(static_cast<std::size_t>(info.st_size));
    if (info.st_size > 0 && read(fd, buffer.data(), buffer.size()) != info.st_size) return 1;
    close(fd);
    bytes += buffer.size();
    ++files;
  }
  std::printf("%lu files, %llu bytes\n", files, bytes);
  return 0;
}
