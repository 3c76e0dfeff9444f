// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "base/PosixFile.h"

namespace pairloom::cli {
namespace {

constexpr int kLongestBar = 47;  // "[" 40 marks "] 100%"
constexpr int kAroundMarks = 7;  // "[", "] " and "100%"

// Set by the SIGWINCH handler, read and cleared by the bar between two redraws. The signal may
// land on any thread, the run's readers too, so the flag is an atomic that a handler may touch.
std::atomic<bool> terminalResized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler needs a lock-free flag");

extern "C" void NoteResize(int) { terminalResized.store(true, std::memory_order_relaxed); }

int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// The bar is decoration: a failed write to the terminal is not worth failing the run for.
void WriteQuietly(int fd, const std::string& text) { WriteAll(fd, text); }

}  // namespace

ProgressBar::ProgressBar(int fd, Drawing drawing) : fd_(fd), drawing_(drawing) {
  if (drawing_ == Drawing::kOff) return;
  columns_ = TerminalColumns(fd_);
  struct sigaction action = {};
  action.sa_handler = NoteResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a resize must not make the run's reads and writes fail
  sigaction(SIGWINCH, &action, &previousHandler_);
}

Drawing ProgressBar::DrawingFor(int fd) { return isatty(fd) ? Drawing::kOn : Drawing::kOff; }

ProgressBar::~ProgressBar() {
  Wipe();
  if (drawing_ == Drawing::kOn) sigaction(SIGWINCH, &previousHandler_, nullptr);
}

std::string ProgressBar::BarText(int percent, int columns) {
  const int length = columns <= 0 ? kLongestBar : std::min(kLongestBar, columns - 1);
  std::string number = std::to_string(percent);
  number.insert(0, 3 - std::min<std::size_t>(3, number.size()), ' ');
  number += '%';
  const int marks = length - kAroundMarks;
  // Too narrow for a bar: the figure alone, or nothing at all.
  if (marks < 1) return length >= 4 ? number : std::string();
  const int filled = percent * marks / 100;
  std::string text = "[";
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(marks - filled), ' ');
  text += "] ";
  text += number;
  return text;
}

void ProgressBar::SetProgress(int value) {
  progress_ = value;
  Redraw();
}

void ProgressBar::SetVisible(bool visible) {
  visible_ = visible;
  if (visible)
    Redraw();
  else
    Wipe();
}

void ProgressBar::Advance(int count) {
  progress_ += count;
  Redraw();
}

int ProgressBar::Percent() const {
  if (maxValue_ <= 0) return 0;
  const long long percent = 100LL * progress_ / maxValue_;
  return percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
}

void ProgressBar::Redraw() {
  if (drawing_ == Drawing::kOff || !visible_) return;
  if (terminalResized.exchange(false, std::memory_order_relaxed)) {
    // The old line goes at the old length, cut to the new width so that the wipe itself does
    // not wrap.
    const int columns = TerminalColumns(fd_);
    if (columns > 0) shownLength_ = std::min<std::size_t>(shownLength_, columns - 1);
    Wipe();
    columns_ = columns;
  }
  const int percent = Percent();
  if (percent == shownPercent_) return;
  const std::string text = BarText(percent, columns_);
  shownPercent_ = percent;
  shownLength_ = text.size();
  WriteQuietly(fd_, "\r" + text);
}

void ProgressBar::Wipe() {
  if (shownPercent_ < 0) return;
  shownPercent_ = -1;
  WriteQuietly(fd_, "\r" + std::string(shownLength_, ' ') + "\r");
}

}  // namespace pairloom::cli
