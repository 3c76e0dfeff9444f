// SPDX-License-Identifier: GPL-3.0-or-later
// A captioned group box drawn the classic way: an etched frame whose top edge runs through the
// middle of the caption, the caption interrupting it. Qt's styles put the caption above the
// frame instead, which pushes the frame's top down onto the content placed for the classic box.
#pragma once

#include <QGroupBox>

namespace pairloom {

class TGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit TGroupBox(const QString& caption, QWidget* parent = nullptr);

  // Where the frame is drawn: its top edge at the caption's middle.
  QRect FrameRect() const;
  // Where the caption is drawn, over the frame's top edge.
  QRect CaptionRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pairloom
