// SPDX-License-Identifier: GPL-3.0-or-later
// The frame in the palette's dark and light shades, the caption in the box's own font and
// window-text colour of its current colour group, so that a disabled box shows as disabled.
#include "ui/controls/GroupBox.h"

#include <qdrawutil.h>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace pairloom {
namespace {

// The caption's distance from the box's left edge.
constexpr int kCaptionLeft = 8;

}  // namespace

TGroupBox::TGroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect TGroupBox::CaptionRect() const {
  const QFontMetrics metrics(font());
  return QRect(kCaptionLeft, 0, metrics.horizontalAdvance(title()), metrics.height());
}

QRect TGroupBox::FrameRect() const {
  const int top = CaptionRect().center().y();
  return QRect(0, top, width(), height() - top);
}

void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  qDrawShadeRect(&painter, FrameRect(), option.palette, /*sunken=*/true, /*lineWidth=*/1,
                 /*midLineWidth=*/0);
  const QRect caption = CaptionRect();
  painter.fillRect(caption, option.palette.window());
  painter.setFont(font());
  style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextHideMnemonic,
                        option.palette, isEnabled(), title(), QPalette::WindowText);
}

}  // namespace pairloom
