// The console's progress sink: a one-line bar on a terminal, redrawn only when the shown
// percentage changes and wiped when the run ends. On anything but a terminal it draws nothing.
#pragma once

#include <string>

#include "transcript/TranscriptBuilder.h"

namespace pairloom::cli {

enum class Drawing { kOff, kOn };

class ProgressBar : public ProgressSink {
 public:
  // `fd` is borrowed; with Drawing::kOff the bar only keeps its numbers.
  ProgressBar(int fd, Drawing drawing) : fd_(fd), drawing_(drawing) {}
  // Drawing::kOn exactly when `fd` is a terminal.
  static Drawing DrawingFor(int fd);
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void SetProgress(int value) override;
  void SetMaxValue(int value) override { maxValue_ = value; }
  int MaxValue() const override { return maxValue_; }
  void SetVisible(bool visible) override;
  void Advance(int count) override;

  // The bar's text for a percentage, without the leading carriage return.
  static std::string BarText(int percent);

 private:
  int Percent() const;
  void Redraw();
  void Wipe();

  int fd_;
  Drawing drawing_;
  int progress_ = 0;
  int maxValue_ = 0;
  bool visible_ = false;
  int shownPercent_ = -1;  // -1 while nothing is on the screen
};

}  // namespace pairloom::cli
