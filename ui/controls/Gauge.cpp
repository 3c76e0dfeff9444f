// SPDX-License-Identifier: GPL-3.0-or-later
// The gauge: white bar, single border, sky-blue fill, percentage centred.
#include "ui/controls/Gauge.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace pairloom {
namespace {

const QColor kFillColour(166, 202, 240);

}  // namespace

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Every pixel is painted here, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int TGauge::PercentDone() const {
  const long long span = static_cast<long long>(maxValue_) - minValue_;
  if (span <= 0) return 0;
  return static_cast<int>((static_cast<long long>(progress_) - minValue_) * 100 / span);
}

int TGauge::FillWidth() const {
  const long long span = static_cast<long long>(maxValue_) - minValue_;
  const int inner = std::max(0, width() - 2);
  if (span <= 0) return 0;
  return static_cast<int>((static_cast<long long>(progress_) - minValue_) * inner / span);
}

void TGauge::SetProgress(int value) {
  const int held = std::clamp(value, minValue_, std::max(minValue_, maxValue_));
  if (held == progress_) return;
  progress_ = held;
  // A run advances it once a message; most advances change nothing that is drawn.
  if (!ShowsCurrentState()) update();
}

void TGauge::SetMaxValue(int value) {
  maxValue_ = std::max(value, minValue_);
  progress_ = std::min(progress_, maxValue_);
  update();
}

bool TGauge::ShowsCurrentState() const {
  return paintedPercent_ == PercentDone() && paintedFill_ == FillWidth();
}

void TGauge::Advance(int count) {
  SetProgress(static_cast<int>(
      std::clamp<long long>(static_cast<long long>(progress_) + count, minValue_, maxValue_)));
  if (isVisible() && !ShowsCurrentState()) repaint();
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect frame = rect();
  painter.fillRect(frame, Qt::white);
  const int fill = FillWidth();
  if (fill > 0) painter.fillRect(QRect(1, 1, fill, frame.height() - 2), kFillColour);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  const int percent = PercentDone();
  painter.drawText(frame, Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
  paintedPercent_ = percent;
  paintedFill_ = fill;
}

// Shown again in a later run, the bar has to paint on that run's first Advance.
void TGauge::hideEvent(QHideEvent* event) {
  paintedPercent_ = -1;
  paintedFill_ = -1;
  QWidget::hideEvent(event);
}

}  // namespace pairloom
