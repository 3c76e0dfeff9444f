// SPDX-License-Identifier: GPL-3.0-or-later
// Anchors: one keeper per container re-places its anchored children on each resize.
#include "ui/controls/Anchors.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace pairloom {
namespace {

// Stores each control's distances to all four container edges together with its size, and
// recomputes its geometry from them whenever the container resizes. SetAnchors finds or creates
// the container's keeper and hands it the control; the event filter then drives Apply, which
// solves each axis through Place. Since each pass starts from the stored numbers and not from the
// current geometry, a clamped size recovers once the container grows again.
class AnchorKeeper : public QObject {
 public:
  explicit AnchorKeeper(QWidget* container) : QObject(container), container_(container) {
    setObjectName(KeeperName());
    container->installEventFilter(this);
  }

  static QString KeeperName() { return QStringLiteral("pairloom-anchor-keeper"); }

  void Add(QWidget* control, Anchors anchors) {
    const QRect g = control->geometry();
    const QSize size = container_->size();
    // QRect::right() is left + width - 1, hence the extra 1: at left 10 and 50 wide in a container
    // of 100, right() is 59 and the distance 40.
    Entry entry{control,
                anchors,
                g.left(),
                g.top(),
                size.width() - g.right() - 1,
                size.height() - g.bottom() - 1,
                g.width(),
                g.height()};
    for (Entry& e : entries_)
      if (e.control == control) {
        // Anchoring a control again replaces its distances, so Apply places it once.
        e = entry;
        return;
      }
    entries_.push_back(entry);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == container_ && event->type() == QEvent::Resize) Apply();
    return false;
  }

 private:
  struct Entry {
    // Becomes null when the control is destroyed, and Apply then skips the entry.
    QPointer<QWidget> control;
    Anchors anchors;
    int left, top, right, bottom, width, height;
  };

  // One axis: the near edge, the far edge or both are fixed.
  static void Place(bool nearFixed, bool farFixed, int near, int far, int length, int extent,
                    int& position, int& size) {
    size = length;
    position = near;
    if (nearFixed && farFixed) {
      // Near 10, far 40 and extent 150 give 100; an extent below 50 gives a negative size, which
      // Apply raises to 0.
      size = extent - near - far;
    } else if (farFixed) {
      position = extent - far - length;
    }
  }

  void Apply() {
    const QSize size = container_->size();
    for (const Entry& e : entries_) {
      if (!e.control) continue;
      int x, y, w, h;
      Place(e.anchors.testFlag(Anchor::Left), e.anchors.testFlag(Anchor::Right), e.left, e.right,
            e.width, size.width(), x, w);
      Place(e.anchors.testFlag(Anchor::Top), e.anchors.testFlag(Anchor::Bottom), e.top, e.bottom,
            e.height, size.height(), y, h);
      e.control->setGeometry(x, y, w < 0 ? 0 : w, h < 0 ? 0 : h);
    }
  }

  QWidget* container_;  // non-owning: the container owns the keeper
  std::vector<Entry> entries_;
};

}  // namespace

void SetAnchors(QWidget* control, Anchors anchors) {
  QWidget* container = control->parentWidget();
  // Found by name: the keeper has no meta-object of its own for a typed lookup.
  auto* keeper = static_cast<AnchorKeeper*>(
      container->findChild<QObject*>(AnchorKeeper::KeeperName(), Qt::FindDirectChildrenOnly));
  if (keeper == nullptr) keeper = new AnchorKeeper(container);
  keeper->Add(control, anchors);
}

}  // namespace pairloom
