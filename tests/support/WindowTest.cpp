// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/WindowTest.h"

#include <QApplication>
#include <QStandardPaths>

#include "app/ProcessSetup.h"
#include "tests/support/QtSupport.h"

namespace pairloom::test {

void WindowTest::initTestCase() {
  ProcessSetup();
  QApplication::setApplicationName(QStringLiteral("Pairloom"));
  QStandardPaths::setTestModeEnabled(true);
  SetUpTestCase();
}

void WindowTest::cleanup() { CancelPendingModals(); }

}  // namespace pairloom::test
