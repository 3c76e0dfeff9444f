// SPDX-License-Identifier: GPL-3.0-or-later
// Default and cancel buttons through one application-wide key filter scoped to one window:
// key events go to the focus widget first, and only the first receiver decides.
#include "ui/controls/KeyRoles.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "ui/controls/Memo.h"

namespace pairloom {
namespace {

QPushButton* LiveButton(QObject* object) { return qobject_cast<QPushButton*>(object); }

void PressIfEnabled(QPushButton* button) {
  if (button != nullptr && button->isEnabled() && button->isVisible()) button->click();
}

}  // namespace

KeyRoles::KeyRoles(QWidget* window) : QObject(window), window_(window) {
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* now) { ShowDefault(now); });
}

void KeyRoles::SetDefaultButton(QPushButton* button) {
  default_ = button;
  ShowDefault(QApplication::focusWidget());
}

void KeyRoles::ShowDefault(QWidget* focus) {
  // Focus moves while widgets are destroyed too; a button half destroyed is no QPushButton any
  // more, and the window's children are not walked then.
  QPushButton* shown = LiveButton(default_);
  if (QPushButton* focused = LiveButton(focus); focused != nullptr && focused->window() == window_)
    shown = focused;
  QPushButton* const previous = LiveButton(shown_);
  if (shown == previous) return;
  if (previous != nullptr) previous->setDefault(false);
  shown_ = shown;
  if (shown != nullptr) shown->setDefault(true);
}

bool KeyRoles::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != window_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier) return false;
  // The multi-line view keeps Enter and Escape; it also stops Escape from reaching the window.
  if (qobject_cast<TMemo*>(widget) != nullptr) return false;

  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        PressIfEnabled(button);
        return true;
      }
      if (qobject_cast<QLineEdit*>(widget) != nullptr) {
        PressIfEnabled(default_);
        return true;
      }
      return false;
    case Qt::Key_Escape:
      PressIfEnabled(cancel_);
      return true;
    default:
      return false;
  }
}

}  // namespace pairloom
