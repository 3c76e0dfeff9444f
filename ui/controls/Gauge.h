// SPDX-License-Identifier: GPL-3.0-or-later
// The progress gauge: a horizontal bar with its percentage as text, and the progress sink of a
// Process run.
#pragma once

#include <QWidget>

#include "transcript/TranscriptRoles.h"

namespace pairloom {

class TGauge : public QWidget, public ProgressSink {
  Q_OBJECT

 public:
  explicit TGauge(QWidget* parent = nullptr);

  int MinValue() const { return minValue_; }
  int Progress() const { return progress_; }
  int PercentDone() const;

  // ProgressSink. Progress is held within MinValue..MaxValue.
  void SetProgress(int value) override;
  void SetMaxValue(int value) override;
  int MaxValue() const override { return maxValue_; }
  void SetVisible(bool visible) override { setVisible(visible); }
  // Paints at once, but only when the percentage or the fill's width changes: the run calls
  // this once per message and nothing else may cost it time.
  void Advance(int count) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int FillWidth() const;
  bool ShowsCurrentState() const;

  int minValue_ = 0;
  int maxValue_ = 100;
  int progress_ = 0;
  // What the last paint showed; -1 before the first.
  int paintedPercent_ = -1;
  int paintedFill_ = -1;
};

}  // namespace pairloom
