// SPDX-License-Identifier: GPL-3.0-or-later
// The test support library's Qt side, for the widget tests: file bytes and message folders by
// QString, a program folder for the window's defaults, a recorder in place of the error box,
// typing, and a way to answer the next modal dialog without ever hanging on it.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"
#include "ui/controls/ErrorBox.h"

class QFileDialog;
class QWidget;

namespace pairloom::test {

void WriteFile(const QString& path, const QByteArray& bytes);
// "<missing>" when the file can't be opened, as testing::ReadFile.
QByteArray ReadFile(const QString& path);

// `count` message files in `folder` (created), one a minute from 05.03.2008 10:00, each
// holding "message <n>".
void WriteMessages(const QString& folder, int count);

// Types `text` into `widget` key by key; unlike QTest::keyClicks it takes any character.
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

// How long a test waits for a modal dialog to come up or for one of its buttons to be usable.
constexpr int kModalWaitMs = 10000;

// Once the event loop runs and a modal widget that `matches` is up, shown by its own exec, calls
// `action` with it. When none comes within `waitMs`, or the action fails the test, the test
// fails saying what it waited for (`what`), and every modal widget still up is closed, so that
// the exec that shows it returns and the test ends instead of hanging in it.
void OnNextModal(const QString& what, std::function<bool(QWidget*)> matches,
                 std::function<void(QWidget*)> action, int waitMs = kModalWaitMs);

template <class T>
void OnNextModal(std::function<void(T*)> action) {
  OnNextModal(
      QString::fromLatin1(T::staticMetaObject.className()),
      [](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
      [action](QWidget* w) { action(qobject_cast<T*>(w)); });
}

// Drops the watches still waiting, so that none outlives the test whose locals it refers to.
void CancelPendingModals();

// Rejects or closes every modal widget that is up, the innermost first.
void CloseModals();

// As the user typing a full path into a file dialog's name edit. QFileDialog::selectFile leaves
// the edit alone while it has the focus, and whether it has it yet depends on how soon the
// dialog was activated: on a loaded machine, or with a slow folder listed, often it has.
void EnterName(QFileDialog* dialog, const QString& path);

// As the user's click on a file dialog's Save, Open or Choose button, once the dialog enables
// it: it does so as its folder model and name edit catch up, which takes a while on a loaded
// machine.
void PressAccept(QFileDialog* dialog);

// As the user picking `type` in a file dialog's list of file types with the arrow keys; the
// test fails, naming the types offered, when the dialog has no such type.
void ChooseFileType(QFileDialog* dialog, const QString& type);

// A message box's button, once the box has it.
void ClickButton(QMessageBox* box, QMessageBox::StandardButton which);

}  // namespace pairloom::test
