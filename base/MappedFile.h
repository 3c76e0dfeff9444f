// SPDX-License-Identifier: GPL-3.0-or-later
// A regular file mapped whole, read-only, its pages taken from the page cache as they stand
// instead of copied into memory touched for the first time. A file cut short by another program
// while it is mapped would end the process at the first byte read past its new end (SIGBUS); here
// such a page reads as zeros instead, and the mapping says that it shrank, so that its reader can
// start again from the file as it is now. That takes a SIGBUS action, which the program installs
// (MappedFileFaultAction, in its ProcessSetup) before anything is mapped; until then no file is
// mapped at all (ENOTSUP), and readers read the file instead.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pairloom {

// The action for SIGBUS (SA_SIGINFO) that turns a page past a mapped file's new end into zeros.
struct sigaction MappedFileFaultAction();
// Told by the program once it installed that action: `replaced` is the one it took the place of,
// to which bus errors outside the mappings go (a fatal one puts it back before the process ends);
// `pageSize` is the system's, taken now because a signal handler may not ask for it.
void MappedFileGuardInstalled(const struct sigaction& replaced, std::size_t pageSize);

class MappedFile {
 public:
  // The file at `path` mapped; 0 in `error` on success, else the errno of what failed (EINVAL for
  // anything but a regular file, EMFILE when too many mappings stand at once, ENOTSUP before the
  // program installed the fault action).
  MappedFile(const std::string& path, int& error);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view Bytes() const { return {static_cast<const char*>(address_), size_}; }
  // Whether a page was read after the file had been cut short under it: the bytes are then not
  // the file's, from that page on.
  bool Shrank() const;

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;  // in the table the fault handler looks at
};

}  // namespace pairloom
