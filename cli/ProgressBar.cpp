#include "cli/ProgressBar.h"

#include <unistd.h>

#include "base/PosixFile.h"

namespace pairloom::cli {
namespace {

constexpr int kBarWidth = 40;

// The bar is decoration: a failed write to the terminal is not worth failing the run for.
void WriteQuietly(int fd, const std::string& text) { WriteAll(fd, text); }

}  // namespace

Drawing ProgressBar::DrawingFor(int fd) { return isatty(fd) ? Drawing::kOn : Drawing::kOff; }

ProgressBar::~ProgressBar() { Wipe(); }

std::string ProgressBar::BarText(int percent) {
  const int filled = percent * kBarWidth / 100;
  std::string text = "[";
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
  text += "] ";
  const std::string number = std::to_string(percent);
  text.append(3 - number.size(), ' ');
  text += number;
  text += '%';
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
  const int percent = Percent();
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  WriteQuietly(fd_, "\r" + BarText(percent));
}

void ProgressBar::Wipe() {
  if (shownPercent_ < 0) return;
  shownPercent_ = -1;
  const std::size_t width = BarText(100).size();
  WriteQuietly(fd_, "\r" + std::string(width, ' ') + "\r");
}

}  // namespace pairloom::cli
