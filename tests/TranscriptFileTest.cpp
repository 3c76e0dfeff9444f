// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript file writer and the Save command.
#include "transcript/TranscriptFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "TestSupport.h"
#include "base/Errors.h"

namespace pairloom {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Sorted, as a list, so that a stray second entry shows in the comparison.
std::vector<std::string> Entries(const TempDir& dir) {
  const auto names = testing::Entries(dir.path().string());
  return {names.begin(), names.end()};
}

TEST(WriteTranscriptFile, WritesExactlyTheBytes) {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const std::string cases[] = {"x\r\n", "no final line break", "", allBytes,
                               std::string(3 << 20, '\xE9')};
  for (const auto& content : cases) {
    TempDir dir;
    const auto path = dir.File("out.txt");
    WriteTranscriptFile(path, content);
    EXPECT_EQ(ReadFile(path), content) << content.size();
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.txt"});
  }
}

TEST(WriteTranscriptFile, ReplacesALongerFileEntirelyAndKeepsItsMode) {
  TempDir dir;
  const auto path = dir.Write("out.txt", std::string(1000, 'o'));
  chmod(path.c_str(), 0640);
  WriteTranscriptFile(path, "new");
  EXPECT_EQ(ReadFile(path), "new");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.txt"});
}

TEST(WriteTranscriptFile, NewFileGetsTheUsualMode) {
  TempDir dir;
  const mode_t old = umask(022);
  WriteTranscriptFile(dir.File("out.txt"), "x");
  umask(old);
  struct stat info;
  ASSERT_EQ(stat(dir.File("out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(WriteTranscriptFile, ALinkStaysAndItsTargetIsReplaced) {
  TempDir dir;
  dir.Write("real.txt", "old content");
  ASSERT_EQ(symlink("real.txt", dir.File("link.txt").c_str()), 0);
  WriteTranscriptFile(dir.File("link.txt"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(ReadFile(dir.File("real.txt")), "new");
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(WriteTranscriptFile, TargetsThatCantBeCreated) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.txt");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    std::string path;
    std::string description;
  } cases[] = {
      {"missing/out.txt", "No such file or directory"},
      {"folder.txt", "Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      WriteTranscriptFile(c.path, "x");
      ADD_FAILURE() << c.path << ": no failure";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + dir.path().string() + "/" + c.path + "\". " +
                                 c.description);
    }
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"folder.txt"});
}

TEST(WriteTranscriptFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const auto path = dir.Write("out.txt", "precious earlier transcript");
  // A file-size limit stands in for a full disk.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit oldLimit{};
  getrlimit(RLIMIT_FSIZE, &oldLimit);
  rlimit small = oldLimit;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(WriteTranscriptFile(path, std::string(100000, 'x')), EWriteError);
  EXPECT_THROW(WriteTranscriptFile(dir.File("new.txt"), std::string(100000, 'x')), EWriteError);
  setrlimit(RLIMIT_FSIZE, &oldLimit);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(ReadFile(path), "precious earlier transcript");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.txt"});
}

TEST(WriteTranscriptFile, DeviceIsWrittenInPlaceNotReplaced) {
  WriteTranscriptFile("/dev/null", "discarded");
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_THROW(WriteTranscriptFile("/dev/full", "x"), EWriteError);
}

struct FakeDialog : SaveDialog {
  std::vector<std::string>& log;
  bool choose;
  std::string path;
  FakeDialog(std::vector<std::string>& log, bool choose, std::string path)
      : log(log), choose(choose), path(std::move(path)) {}
  bool Execute() override {
    log.push_back("Execute");
    return choose;
  }
  std::string FileName() const override {
    log.push_back("FileName");
    return path;
  }
};

struct FakeView : TranscriptView {
  std::vector<std::string>& log;
  std::string text;
  FakeView(std::vector<std::string>& log, std::string text) : log(log), text(std::move(text)) {}
  std::string Text() const override {
    log.push_back("Text");
    return text;
  }
};

TEST(SaveTranscript, CallsInOrderOnEveryPath) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.txt");
  struct Case {
    const char* label;
    bool choose;
    std::string path;
    bool fails;
    std::vector<std::string> calls;
  } cases[] = {
      {"saved",
       true,
       dir.File("out.txt"),
       false,
       {"Busy true", "Execute", "FileName", "Text", "Busy false"}},
      {"cancelled", false, dir.File("never.txt"), false, {"Busy true", "Execute", "Busy false"}},
      {"failed",
       true,
       dir.File("folder.txt"),
       true,
       {"Busy true", "Execute", "FileName", "Text", "Busy false"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    FakeDialog dialog(log, c.choose, c.path);
    FakeView view(log, "x\r\n");
    const BusyHook busy = [&](bool on) { log.push_back(on ? "Busy true" : "Busy false"); };
    if (c.fails)
      EXPECT_THROW(SaveTranscript(dialog, view, busy), EFCreateError) << c.label;
    else
      EXPECT_EQ(SaveTranscript(dialog, view, busy), c.choose) << c.label;
    EXPECT_EQ(log, c.calls) << c.label;
  }
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "x\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.txt"));
}

// A FIFO with a reader that starts taking the bytes only after a while, so that the write has
// to wait: how many it took in the end.
class SlowFifoReader {
 public:
  explicit SlowFifoReader(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("no reader");
    thread_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      char buffer[65536];
      for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;)
        taken_ += static_cast<std::size_t>(got);
    });
  }
  ~SlowFifoReader() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::size_t Taken() {
    thread_.join();
    return taken_;
  }

 private:
  int fd_ = -1;
  std::size_t taken_ = 0;
  std::thread thread_;
};

// With a pump the write runs beside the caller, which pumps until it has ended: the pump runs
// on the calling thread inside the busy state, a failure of the write is thrown to the caller,
// and a pump that throws still waits for the write to end before its failure passes on.
TEST(SaveTranscript, WithAPumpTheCallerPumpsUntilTheWriteHasEnded) {
  TempDir dir;
  const std::string content(1 << 20, 'x');
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> log;
  const BusyHook busy = [&](bool on) { log.push_back(on ? "Busy true" : "Busy false"); };
  int pumps = 0;
  bool pumpedElsewhere = false;
  const SaveWaiting waiting{[&] {
                              ++pumps;
                              pumpedElsewhere =
                                  pumpedElsewhere || std::this_thread::get_id() != caller;
                              if (log.back() != "Pump") log.push_back("Pump");
                            },
                            std::nullopt};

  {
    SlowFifoReader reader(dir.File("slow.fifo"));
    FakeDialog dialog(log, true, dir.File("slow.fifo"));
    FakeView view(log, content);
    SaveTranscript(dialog, view, busy, waiting);
    EXPECT_EQ(reader.Taken(), content.size());
  }
  EXPECT_GE(pumps, 3);
  EXPECT_FALSE(pumpedElsewhere);
  EXPECT_EQ(log, (std::vector<std::string>{"Busy true", "Execute", "FileName", "Text", "Pump",
                                           "Busy false"}));

  log.clear();
  std::filesystem::create_directory(dir.path() / "folder.txt");
  FakeDialog intoAFolder(log, true, dir.File("folder.txt"));
  FakeView small(log, "x\r\n");
  EXPECT_THROW(SaveTranscript(intoAFolder, small, busy, waiting), EFCreateError);
  EXPECT_EQ(log.back(), "Busy false");

  SlowFifoReader reader(dir.File("other.fifo"));
  FakeDialog dialog(log, true, dir.File("other.fifo"));
  FakeView view(log, content);
  const SaveWaiting throwing{[] { throw std::runtime_error("pump failed"); }, std::nullopt};
  EXPECT_THROW(SaveTranscript(dialog, view, busy, throwing), std::runtime_error);
  EXPECT_EQ(reader.Taken(), content.size());
}

}  // namespace
}  // namespace pairloom
