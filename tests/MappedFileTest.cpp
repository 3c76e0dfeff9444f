// SPDX-License-Identifier: GPL-3.0-or-later
// A file mapped whole: its bytes as they stand, what can't be mapped refused with its errno, and
// a file cut short by another program under the mapping read as zeros, not as the end of the
// process, while a bus error that is not the mapping's still ends it.
#include "base/MappedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/ProcessSetup.h"
#include "tests/support/Support.h"

namespace pairloom {
namespace {

using testing::TempDir;

// Mappings stand only once the program installed their fault action, as its main does.
class ProcessSetUp final : public ::testing::Environment {
 public:
  void SetUp() override { cli::ProcessSetup(); }
};
const ::testing::Environment* const kProcessSetUp =
    ::testing::AddGlobalTestEnvironment(new ProcessSetUp);

TEST(MappedFile, HoldsTheFilesBytesOrSaysWhyNot) {
  const TempDir dir;
  const std::string content = "15/03/2008, 10:00 - Anna: one\n" + std::string(100000, 'x');
  int error = -1;
  const MappedFile mapped(dir.Write("chat.txt", content), error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(mapped.Bytes(), content);
  EXPECT_FALSE(mapped.Shrank());

  const MappedFile empty(dir.Write("empty.txt", ""), error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(empty.Bytes().empty());

  const struct {
    const char* label;
    std::string path;
    int error;
  } refused[] = {
      {"missing", dir.File("missing.txt"), ENOENT},
      {"a folder", dir.MakeFolder("folder"), EINVAL},
      {"a device", "/dev/null", EINVAL},
  };
  for (const auto& r : refused) {
    const MappedFile none(r.path, error);
    EXPECT_EQ(error, r.error) << r.label;
    EXPECT_TRUE(none.Bytes().empty()) << r.label;
  }
}

TEST(MappedFile, AFileCutShortUnderItReadsAsZerosAndSaysSo) {
  const TempDir dir;
  const long page = sysconf(_SC_PAGESIZE);
  const std::string path =
      dir.Write("chat.txt", std::string(static_cast<std::size_t>(page) * 3, 'a'));
  int error = -1;
  const MappedFile mapped(path, error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(truncate(path.c_str(), page), 0);
  const std::string_view bytes = mapped.Bytes();
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_FALSE(mapped.Shrank());
  // Past the new end: a page of zeros each, met once each.
  EXPECT_EQ(bytes[static_cast<std::size_t>(page) + 10], '\0');
  EXPECT_EQ(bytes[bytes.size() - 1], '\0');
  EXPECT_TRUE(mapped.Shrank());

  const MappedFile other(dir.Write("other.txt", "other"), error);
  EXPECT_FALSE(other.Shrank());
}

TEST(MappedFile, ABusErrorOutsideTheMappingsStillEndsTheProcess) {
  const TempDir dir;
  const long page = sysconf(_SC_PAGESIZE);
  const std::string mine = dir.Write("mine.txt", "mine");
  const std::string foreign =
      dir.Write("foreign.txt", std::string(static_cast<std::size_t>(page) * 2, 'f'));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int error = 0;
    const MappedFile mapped(mine, error);  // the handler stands from now on
    const int fd = open(foreign.c_str(), O_RDONLY);
    auto* bytes = static_cast<volatile const char*>(
        mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ, MAP_PRIVATE, fd, 0));
    if (bytes == MAP_FAILED || ftruncate(open(foreign.c_str(), O_WRONLY), 0) != 0) _exit(3);
    (void)bytes[page + 1];
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Ended by the signal, or by the handler that stood before the mapping's (a sanitizer's reports
  // the fault and exits): never past the read as if nothing had happened.
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
  } else {
    EXPECT_NE(WEXITSTATUS(status), 0) << "the read past the foreign file's end went on";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the foreign file could not be prepared";
  }
}

// A SIGBUS another process sends is what it was before the program installed the mapping's
// action: ignored where the program ignored it, the end of the process where it did not.
TEST(MappedFile, ASentBusSignalMeetsTheActionThatStoodBefore) {
  for (const bool ignoredBefore : {true, false}) {
    SCOPED_TRACE(ignoredBefore ? "ignored before" : "default before");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sigaction before {};
      before.sa_handler = ignoredBefore ? SIG_IGN : SIG_DFL;
      sigemptyset(&before.sa_mask);
      sigaction(SIGBUS, &before, nullptr);
      cli::ProcessSetup();
      kill(getpid(), SIGBUS);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (ignoredBefore) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << "status " << status;
    }
  }
}

}  // namespace
}  // namespace pairloom
