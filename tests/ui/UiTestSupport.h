// Helpers shared by the widget tests: message-folder fixtures, file bytes, a recorder in place
// of the error box, and a way to answer the next modal dialog.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/controls/ErrorBox.h"

class QFileDialog;
class QWidget;

namespace pairloom::test {

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

// `count` message files in `folder` (created), one a minute from 05.03.2008 10:00, each
// holding "message <n>".
void WriteMessages(const QString& folder, int count);

// Types `text` into `widget` key by key; unlike QTest::keyClicks it takes any letter.
void TypeText(QWidget* widget, const QString& text);

// The folder of the test programs, where the build puts the example archives; ends in '/'.
QString BinFolder();

// Puts `path` into an open file dialog's file-name edit, as typing it there would. Unlike
// QFileDialog::selectFile alone, whose edit keeps its text when it has the focus, this does not
// depend on whether the dialog was activated yet.
void SelectFile(QFileDialog* dialog, const QString& path);

// Takes the error box's place while it lives.
class ErrorRecorder {
 public:
  ErrorRecorder();
  ~ErrorRecorder();
  QStringList texts;

 private:
  ErrorPresenter previous_;
};

// Once the event loop runs and a modal widget of type T is up, calls `action` with it.
void OnNextModal(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action);

template <class T>
void OnNextModal(std::function<void(T*)> action) {
  OnNextModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
              [action](QWidget* w) { action(qobject_cast<T*>(w)); });
}

}  // namespace pairloom::test
