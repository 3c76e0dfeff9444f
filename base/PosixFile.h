// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX file helpers the core and the console merger share: a descriptor closed on every
// path, a write loop that hands over all of a text, and a path's folder and name.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pairloom {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // The result of close() matters for a file just written: it can report a deferred error.
  int Close();

 private:
  int fd_;
};

// Writes all of `data`, resuming after short writes and interruptions; 0 when every byte went
// out, otherwise the error number of the failed write (EIO when a write took nothing).
int WriteAll(int fd, std::string_view data);

// The folder a path names its last component in ("." for a bare name, "/" at the root), and that
// component, as the kernel resolves them: no link is followed.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace pairloom
