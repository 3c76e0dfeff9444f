// SPDX-License-Identifier: GPL-3.0-or-later
// Anchors: a control keeps its distances to the anchored edges of its container when the
// container is resized; anchored to two opposite edges, it stretches. Qt layouts would
// re-flow the fixed pixel design, so this keeps the design's geometry instead.
#pragma once

#include <QFlags>

class QWidget;

namespace pairloom {

enum class Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
Q_DECLARE_FLAGS(Anchors, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

// Records the control's present distances to the edges of its parent and keeps the anchored
// ones from then on. Call it once the control and its parent have their design geometry.
void SetAnchors(QWidget* control, Anchors anchors);

}  // namespace pairloom
