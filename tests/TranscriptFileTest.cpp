// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript file writer and the Save command.
#include "transcript/TranscriptFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Errors.h"
#include "tests/support/Support.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sorted, as a list, so that a stray second entry shows in the comparison.
std::vector<std::string> Entries(const TempDir& dir) {
  const auto names = testing::Entries(dir.path().string());
  return {names.begin(), names.end()};
}

std::string EveryByte() {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  return allBytes;
}

struct ContentRow {
  const char* label;
  std::string content;
};

class ContentWritten : public ::testing::TestWithParam<ContentRow> {};

TEST_P(ContentWritten, ExactlyAsGiven) {
  TempDir dir;
  const auto path = dir.File("out.txt");
  WriteTranscriptFile(path, GetParam().content);
  EXPECT_EQ(ReadFile(path), GetParam().content);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    WriteTranscriptFile, ContentWritten,
    ::testing::Values(ContentRow{"one line", "x\r\n"},
                      ContentRow{"no final line break", "no final line break"},
                      ContentRow{"nothing", ""}, ContentRow{"every byte", EveryByte()},
                      ContentRow{"three mebibytes", std::string(3 << 20, '\xE9')}),
    testing::ByLabel());

// A transcript made in parts is written piece after piece: a new file, a longer one replaced,
// and a FIFO read as it is written, with and without a stall limit, hold the pieces joined.
TEST(WriteTranscriptFile, PiecesAreWrittenAsTheirConcatenation) {
  const std::string big(300000, '\xE9');
  const std::vector<std::string_view> pieces = {"04.03.2008\r\n", "", big, "23:50, A:\tx\r\n", ""};
  std::string joined;
  for (const std::string_view piece : pieces) joined += piece;
  TempDir dir;
  const auto path = dir.File("out.txt");
  WriteTranscriptFile(path, ContentPieces(pieces));
  EXPECT_EQ(ReadFile(path), joined);
  WriteFile(path, std::string(joined.size() * 2, 'o'));
  WriteTranscriptFile(path, ContentPieces(pieces));
  EXPECT_EQ(ReadFile(path), joined);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.txt"});

  const auto fifo = dir.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A reader that gives up closes the FIFO: the write then fails instead of waiting for ever.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  for (const StreamStallLimit limit :
       {StreamStallLimit(), StreamStallLimit(std::chrono::seconds(5))}) {
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string read;
    std::thread reading([&] {
      char block[65536];
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (read.size() < joined.size() && std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::read(reader, block, sizeof block);
        if (n > 0)
          read.append(block, static_cast<std::size_t>(n));
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(reader);
    });
    EXPECT_NO_THROW(WriteTranscriptFile(fifo, ContentPieces(pieces), limit));
    reading.join();
    EXPECT_TRUE(read == joined) << (limit ? "with a limit" : "without a limit") << ", "
                                << read.size() << " bytes read";
  }
  signal(SIGPIPE, previous);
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

struct UncreatableRow {
  const char* label;
  std::string path;  // relative to the working folder
  std::string description;
};

class UncreatableTargets : public ::testing::TestWithParam<UncreatableRow> {};

TEST_P(UncreatableTargets, FailNamingTheAbsolutePath) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.txt");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  try {
    WriteTranscriptFile(GetParam().path, "x");
    ADD_FAILURE() << "no failure";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + dir.path().string() + "/" + GetParam().path +
                               "\". " + GetParam().description);
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"folder.txt"});
}

INSTANTIATE_TEST_SUITE_P(WriteTranscriptFile, UncreatableTargets,
                         ::testing::Values(UncreatableRow{"in a missing folder", "missing/out.txt",
                                                          "No such file or directory"},
                                           UncreatableRow{"a folder", "folder.txt",
                                                          "Is a directory"}),
                         testing::ByLabel());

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
  TextEncoding encoding = TextEncoding::kWindows1251;
  FakeDialog(std::vector<std::string>& log, bool choose, std::string path)
      : log(log), choose(choose), path(std::move(path)) {}
  bool Execute(bool offerUtf8) override {
    log.push_back(offerUtf8 ? "Execute offering UTF-8" : "Execute");
    return choose;
  }
  std::string FileName() const override {
    log.push_back("FileName");
    return path;
  }
  TextEncoding Encoding() const override { return encoding; }
};

// The text in its two encodings, as a view holds it; by default one text, all of it in both.
struct FakeView : TranscriptView {
  std::vector<std::string>& log;
  std::string text;
  std::string utf8;
  bool outsideCp1251 = false;
  FakeView(std::vector<std::string>& log, std::string text)
      : log(log), text(text), utf8(std::move(text)) {}
  std::string Text() const override {
    log.push_back("Text");
    return text;
  }
  std::string TextUtf8() const override {
    log.push_back("TextUtf8");
    return utf8;
  }
  bool HasCharactersOutsideCp1251() const override { return outsideCp1251; }
};

struct SavePathRow {
  const char* label;
  bool choose;
  std::string name;  // in the test's folder, which holds a folder "folder.txt"
  bool fails;
  std::vector<std::string> calls;
  bool written;
};

class SavePaths : public ::testing::TestWithParam<SavePathRow> {};

TEST_P(SavePaths, CallInOrder) {
  const SavePathRow& row = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.txt");
  std::vector<std::string> log;
  FakeDialog dialog(log, row.choose, dir.File(row.name));
  FakeView view(log, "x\r\n");
  const BusyHook busy = [&](bool on) { log.push_back(on ? "Busy true" : "Busy false"); };
  if (row.fails)
    EXPECT_THROW(SaveTranscript(dialog, view, busy), EFCreateError);
  else
    EXPECT_EQ(SaveTranscript(dialog, view, busy), row.choose);
  EXPECT_EQ(log, row.calls);
  if (row.written)
    EXPECT_EQ(ReadFile(dir.File(row.name)), "x\r\n");
  else
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"folder.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    SaveTranscript, SavePaths,
    ::testing::Values(
        SavePathRow{"saved",
                    true,
                    "out.txt",
                    false,
                    {"Busy true", "Execute", "FileName", "Text", "Busy false"},
                    true},
        SavePathRow{
            "cancelled", false, "never.txt", false, {"Busy true", "Execute", "Busy false"}, false},
        SavePathRow{"failed",
                    true,
                    "folder.txt",
                    true,
                    {"Busy true", "Execute", "FileName", "Text", "Busy false"},
                    false}),
    testing::ByLabel());

// UTF-8 is offered only for text Windows-1251 can't hold, and the bytes written are those of
// the encoding the dialog ends on.
struct SaveEncodingRow {
  const char* label;
  std::string cp1251;
  std::string utf8;
  bool outsideCp1251;
  TextEncoding chosen;
  std::string offer;
  std::string written;
};

class SaveEncodings : public ::testing::TestWithParam<SaveEncodingRow> {};

TEST_P(SaveEncodings, OfferedAndWritten) {
  const SaveEncodingRow& row = GetParam();
  TempDir dir;
  std::vector<std::string> log;
  FakeDialog dialog(log, true, dir.File("out.txt"));
  dialog.encoding = row.chosen;
  FakeView view(log, row.cp1251);
  view.utf8 = row.utf8;
  view.outsideCp1251 = row.outsideCp1251;
  ASSERT_TRUE(SaveTranscript(dialog, view, [](bool) {}));
  EXPECT_EQ(log.front(), row.offer);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), row.written);
}

INSTANTIATE_TEST_SUITE_P(
    SaveTranscript, SaveEncodings,
    ::testing::Values(SaveEncodingRow{"utf8_chosen", "\xC2?\r\n", "\xD0\x92\u2713\r\n", true,
                                      TextEncoding::kUtf8, "Execute offering UTF-8",
                                      "\xD0\x92\u2713\r\n"},
                      SaveEncodingRow{"cp1251_chosen", "\xC2?\r\n", "\xD0\x92\u2713\r\n", true,
                                      TextEncoding::kWindows1251, "Execute offering UTF-8",
                                      "\xC2?\r\n"},
                      SaveEncodingRow{"cp1251_only", "\xC2\r\n", "\xD0\x92\r\n", false,
                                      TextEncoding::kWindows1251, "Execute", "\xC2\r\n"}),
    testing::ByLabel());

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
