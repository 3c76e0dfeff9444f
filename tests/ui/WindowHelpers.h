// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests do to the real forms again and again: the main window shown and active,
// the conversation chooser told from other dialogs and answered when it comes.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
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

// Saves the window's view to `path`, which the Save must refuse in a warning of its own while its
// dialog stays open (a question about replacing the file is no refusal and fails the test); the
// dialog then takes `instead`. Returns the warning's text.
inline QString SaveRefusedThenElsewhere(TfmMain& w, const QString& path, const QString& instead) {
  QString warning;
  OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
    OnNextModal(
        QStringLiteral("the warning naming the source"),
        [](QWidget* widget) {
          auto* box = qobject_cast<QMessageBox*>(widget);
          return box != nullptr && box->icon() == QMessageBox::Warning;
        },
        [&, dialog](QWidget* widget) {
          auto* box = qobject_cast<QMessageBox*>(widget);
          warning = box->text();
          // Qt's own question about replacing is a warning too, with Yes and No.
          QVERIFY2(box->button(QMessageBox::Ok) != nullptr,
                   qPrintable(QStringLiteral("asked instead: ") + warning));
          box->button(QMessageBox::Ok)->click();
          // Still open: another name is taken as usual.
          QTimer::singleShot(0, dialog, [dialog, instead] {
            EnterName(dialog, instead);
            PressAccept(dialog);
          });
        });
    EnterName(dialog, path);
    PressAccept(dialog);
  });
  QTest::mouseClick(w.bnSave, Qt::LeftButton);
  return warning;
}

}  // namespace pairloom::test
