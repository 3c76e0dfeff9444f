// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests do to the real forms again and again: the main window shown and active,
// the conversation chooser told from other dialogs and answered when it comes.
#pragma once

#include <QWidget>
#include <QtTest>
#include <functional>

#include "tests/support/QtSupport.h"
#include "ui/fConversation.h"
#include "ui/fMain.h"

namespace pairloom::test {

inline void Show(TfmMain& w) {
  w.show();
  QVERIFY(QTest::qWaitForWindowActive(&w));
}

inline TfmConversation* AsChooser(QWidget* w) { return qobject_cast<TfmConversation*>(w); }

// Answers the next conversation dialog with `act`.
inline void OnChooser(std::function<void(TfmConversation*)> act) {
  OnNextModal(
      QStringLiteral("the conversation dialog"), [](QWidget* w) { return AsChooser(w) != nullptr; },
      [act](QWidget* w) { act(AsChooser(w)); });
}

}  // namespace pairloom::test
