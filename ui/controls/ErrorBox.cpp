// SPDX-License-Identifier: GPL-3.0-or-later
// The error box: the full-stop rule of the core, shown in a QMessageBox.
#include "ui/controls/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "base/Errors.h"
#include "ui/controls/FailureWords.h"

namespace pairloom {
namespace {

ErrorPresenter& CurrentPresenter() {
  static ErrorPresenter presenter;
  return presenter;
}

void ShowMessageBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace

ErrorPresenter SetErrorPresenter(ErrorPresenter presenter) {
  ErrorPresenter previous = std::move(CurrentPresenter());
  CurrentPresenter() = std::move(presenter);
  return previous;
}

void ShowErrorMessage(const std::string& message) {
  ShowErrorText(QString::fromLocal8Bit(message));
}

void ShowErrorText(const QString& words) {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  const QString text = QString::fromUtf8(CompleteErrorMessage(words.toStdString()));
  if (CurrentPresenter()) {
    CurrentPresenter()(text);
  } else {
    ShowMessageBox(text);
  }
}

void ShowCurrentException() noexcept {
  // Showing the box may itself fail (no memory); then there is nothing left to tell anyone.
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      // The core's export and folder failures in the window's language.
      ShowErrorText(FailureWords(e));
    } catch (...) {
      ShowErrorMessage("Unexpected failure");
    }
  } catch (...) {
  }
}

}  // namespace pairloom
