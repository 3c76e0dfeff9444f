// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests' common ground: a Qt Test class derives from WindowTest instead of QObject
// and starts as the window program does, without restating it.
#pragma once

#include <QObject>

namespace pairloom::test {

// Before the first test: the process set up as the window program's main sets it
// (ProcessSetup), the program's name as it sets it (which the error box's title shows), and
// Qt's test mode for the standard paths, so that the file dialogs' history is kept apart from
// the user's. After every test: the watches for a modal dialog that a failed test left are
// dropped, so that none acts on the next test's dialog.
//
// A derived class declares no initTestCase() or cleanup() slot of its own (Qt Test would call
// it instead of these); what it adds before its first test goes in SetUpTestCase.
class WindowTest : public QObject {
  Q_OBJECT

 protected:
  // Called at the end of the common set-up; a failed QVERIFY here fails the whole program.
  virtual void SetUpTestCase() {}

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
};

}  // namespace pairloom::test
