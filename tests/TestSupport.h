// Fixtures shared by the core tests: a real temporary folder, and recording sinks that log
// every call in order.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/FolderScan.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pairloom-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // Folders a test made read-only must be opened up again before they can be emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    }
    chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // With the final '/', as a participant's folder reads.
  std::string Folder() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  std::string Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

// The names of a list as plain strings, for comparing whole lists.
using NameList = std::vector<std::string>;
inline NameList NamesOf(const MessageNameList& list) {
  NameList names;
  for (std::size_t i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
  return names;
}

// The folder's message files as CollectMessageFiles lists them.
inline NameList CollectNames(const std::string& folder) {
  MessageNameList list;
  CollectMessageFiles(folder, list);
  return NamesOf(list);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Participant : ParticipantSource {
  Participant(std::string name, std::string folder)
      : name(std::move(name)), folder(std::move(folder)) {}
  std::string PersonName() const override { return name; }
  std::string Directory() const override { return folder; }
  std::string name;
  std::string folder;
};

// One shared log, so that the order across the sinks and the busy hook shows.
struct CallLog {
  std::vector<std::string> calls;
};

struct RecordingSink : TranscriptSink {
  explicit RecordingSink(CallLog& log) : log(log) {}
  void ClearLines() override {
    log.calls.push_back("ClearLines");
    lines.clear();
  }
  int LineCount() const override { return static_cast<int>(lines.size()); }
  void AddLine(const std::string& line) override {
    log.calls.push_back("AddLine " + line);
    lines.push_back(line);
  }
  CallLog& log;
  std::vector<std::string> lines;
};

struct RecordingProgress : ProgressSink {
  explicit RecordingProgress(CallLog& log) : log(log) {}
  void SetProgress(int value) override {
    log.calls.push_back("Progress " + std::to_string(value));
    progress = value;
  }
  void SetMaxValue(int value) override {
    log.calls.push_back("MaxValue " + std::to_string(value));
    max = value;
  }
  int MaxValue() const override { return max; }
  void SetVisible(bool value) override {
    log.calls.push_back(value ? "Visible true" : "Visible false");
    visible = value;
    if (value) everShown = true;
  }
  void Advance(int count) override {
    ++advances;
    progress += count;
  }
  CallLog& log;
  int progress = -1;
  int max = -1;
  bool visible = false;
  bool everShown = false;
  int advances = 0;
};

}  // namespace pairloom::testing
