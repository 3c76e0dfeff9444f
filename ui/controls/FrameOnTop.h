// SPDX-License-Identifier: GPL-3.0-or-later
// A scroll area's frame drawn again over its children. At a fractional scale factor (1.5) the
// device pixels of the frame's bottom or right line can fall inside the rounded-out area of
// the viewport, which paints after the frame and covers that line: the view shows no bottom
// border. Drawn last, the line stays. At whole scale factors nothing is drawn twice.
#pragma once

class QFrame;

namespace pairloom {

// Owned by `frame`, which it follows in size for as long as both live.
void DrawFrameOnTop(QFrame* frame);

}  // namespace pairloom
