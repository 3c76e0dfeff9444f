// SPDX-License-Identifier: GPL-3.0-or-later
// The default and cancel buttons of a window that is no dialog: Enter in a single-line edit
// presses the default button, Enter on a push button presses that button, and Escape anywhere
// in the window presses the cancel button. A control that wants such a key for itself (the
// multi-line result view) takes it before it gets here. A disabled button is not pressed.
// The button Enter would press shows as the default one, as in a dialog: the focused push
// button while one has the focus, else the default button.
#pragma once

#include <QObject>
#include <QPointer>
#include <QPushButton>

class QWidget;

namespace pairloom {

class KeyRoles : public QObject {
  Q_OBJECT

 public:
  // Watches the key presses of every widget of `window`; owned by the window.
  explicit KeyRoles(QWidget* window);

  void SetDefaultButton(QPushButton* button);
  void SetCancelButton(QPushButton* button) { cancel_ = button; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowDefault(QWidget* focus);

  QWidget* window_;  // non-owning: the window owns us
  QPointer<QPushButton> default_;
  QPointer<QPushButton> cancel_;
  QPointer<QPushButton> shown_;  // the one drawn as the default
};

}  // namespace pairloom
