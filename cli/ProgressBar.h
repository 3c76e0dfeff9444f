// SPDX-License-Identifier: GPL-3.0-or-later
// The console's progress sink: a one-line bar on a terminal, fitted to the terminal's width and
// refitted after a resize, redrawn only when the shown percentage or the width changes and
// wiped when the run ends. On anything but a terminal it draws nothing.
#pragma once

#include <signal.h>

#include <string>

#include "transcript/TranscriptRoles.h"

namespace pairloom::cli {

enum class Drawing { kOff, kOn };

class ProgressBar : public ProgressSink {
 public:
  // `fd` is borrowed; with Drawing::kOff the bar only keeps its numbers. With Drawing::kOn the
  // bar watches SIGWINCH for as long as it lives.
  ProgressBar(int fd, Drawing drawing);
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

  // Takes the bar off the screen so that a line can be written on the same stream; the next
  // Advance draws it again.
  void Wipe();

  // The bar's text for a percentage, without the leading carriage return, for a terminal of
  // that many columns (0: unknown). It stays one column short of the width, so that the
  // terminal never wraps it, and no longer than 47 characters.
  static std::string BarText(int percent, int columns = 0);

 private:
  int Percent() const;
  void Redraw();

  int fd_;
  Drawing drawing_;
  int columns_ = 0;
  int progress_ = 0;
  int maxValue_ = 0;
  bool visible_ = false;
  int shownPercent_ = -1;  // -1 while nothing is on the screen
  std::size_t shownLength_ = 0;
  struct sigaction previousHandler_ = {};
};

}  // namespace pairloom::cli
