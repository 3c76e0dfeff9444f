// SPDX-License-Identifier: GPL-3.0-or-later
// A transparent child on top of the frame's others that paints the frame as QFrame does.
#include "ui/controls/FrameOnTop.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <cmath>

namespace pairloom {
namespace {

class FrameOverlay : public QWidget {
 public:
  explicit FrameOverlay(QFrame* frame) : QWidget(frame), frame_(frame) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(frame->rect());
    frame->installEventFilter(this);
    raise();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == frame_) {
      if (event->type() == QEvent::Resize) setGeometry(frame_->rect());
      // A child added later (a scroll bar, a new viewport) would cover the line again.
      if (event->type() == QEvent::ChildAdded) raise();
    }
    return false;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal ratio = devicePixelRatioF();
    if (ratio == std::round(ratio)) return;
    // QFrame's own options for a styled panel, so that the style draws the same frame.
    QStyleOptionFrame option;
    option.initFrom(frame_);
    option.rect = frame_->frameRect();
    option.lineWidth = frame_->lineWidth();
    option.midLineWidth = frame_->midLineWidth();
    option.frameShape = frame_->frameShape();
    if (frame_->frameShadow() == QFrame::Sunken)
      option.state |= QStyle::State_Sunken;
    else if (frame_->frameShadow() == QFrame::Raised)
      option.state |= QStyle::State_Raised;
    QPainter painter(this);
    frame_->style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, frame_);
  }

 private:
  QFrame* frame_;  // non-owning: our parent
};

}  // namespace

void DrawFrameOnTop(QFrame* frame) {
  if (frame->frameShape() == QFrame::StyledPanel) new FrameOverlay(frame);
}

}  // namespace pairloom
