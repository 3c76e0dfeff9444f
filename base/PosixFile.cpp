// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/PosixFile.h"

#include <unistd.h>

#include <cerrno>

namespace pairloom {

int FileDescriptor::Close() {
  int result = 0;
  if (fd_ >= 0) result = close(fd_);
  fd_ = -1;
  return result;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace pairloom
