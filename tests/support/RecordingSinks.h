// SPDX-License-Identifier: GPL-3.0-or-later
// The builder's roles played by the tests: a participant with a fixed name and folder, and
// sinks that log every call into one shared log, so that the order across them shows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "transcript/TranscriptRoles.h"

namespace pairloom::testing {

struct Participant : ParticipantSource {
  Participant(std::string name, std::string folder)
      : name(std::move(name)), folder(std::move(folder)) {}
  std::string PersonName() const override { return name; }
  std::string Directory() const override { return folder; }
  std::string name;
  std::string folder;
};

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

// Starts in a state no run leaves behind (shown, no range), so that a run that forgets to set
// or hide it shows.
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
    log.calls.push_back("Advance " + std::to_string(count));
    ++advances;
    progress += count;
  }
  CallLog& log;
  int progress = -1;
  int max = -1;
  bool visible = true;
  bool everShown = false;
  int advances = 0;
};

}  // namespace pairloom::testing
