// SPDX-License-Identifier: GPL-3.0-or-later
// The test support library's Qt side, for the widget tests: file bytes and message folders by
// QString, a program folder for the window's defaults, a recorder in place of the error box,
// typing, and a way to answer the next modal dialog.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"
#include "ui/controls/ErrorBox.h"

class QWidget;

namespace pairloom::test {

void WriteFile(const QString& path, const QByteArray& bytes);
// "<missing>" when the file can't be opened, as testing::ReadFile.
QByteArray ReadFile(const QString& path);

// `count` message files in `folder` (created), one a minute from 05.03.2008 10:00, each
// holding "message <n>".
void WriteMessages(const QString& folder, int count);

// Types `text` into `widget` key by key; unlike QTest::keyClicks it takes any letter.
void TypeText(QWidget* widget, const QString& text);

// The folder of the test programs, where the build puts the example archives; ends in '/'.
QString BinFolder();

// The one temporary-folder fixture, as the window's program folder (Master/, Slave/ inside).
struct ProgramFolder {
  testing::TempDir dir;
  // The folder with '/' and `sub` appended.
  QString Path(const QString& sub = QString()) const;
  // The folder with its '/', in the file system's encoding, as the window takes it.
  std::string Bytes() const { return dir.Folder(); }
};

// Takes the error box's place while it lives.
class ErrorRecorder {
 public:
  ErrorRecorder();
  ~ErrorRecorder();
  QStringList texts;

 private:
  ErrorPresenter previous_;
};

// Once the event loop runs and a modal widget of type T is up, calls `action` with it. Gives up
// after 30 seconds.
void OnNextModal(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action);

// Drops the watches still waiting, so that none outlives the test whose locals it refers to.
void CancelPendingModals();

template <class T>
void OnNextModal(std::function<void(T*)> action) {
  OnNextModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
              [action](QWidget* w) { action(qobject_cast<T*>(w)); });
}

}  // namespace pairloom::test
