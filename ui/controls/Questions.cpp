// SPDX-License-Identifier: GPL-3.0-or-later
// The questions as QMessageBox warnings with the application's title.
#include "ui/controls/Questions.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace pairloom {

// The box runs modally and its result is reduced to three answers. Only an explicit Save or
// Discard is returned as such, and whatever else ends the box falls to the default branch, so the
// text is kept.
UnsavedTextAnswer AskAboutUnsavedText(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), question,
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return UnsavedTextAnswer::Save;
    case QMessageBox::Discard:
      return UnsavedTextAnswer::Discard;
    default:
      return UnsavedTextAnswer::Cancel;
  }
}

bool AskToReplaceText(QWidget* parent, const QString& question, const QString& replaceCaption) {
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), question,
                  QMessageBox::Cancel, parent);
  QPushButton* replace = box.addButton(replaceCaption, QMessageBox::AcceptRole);
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  box.exec();
  // The replace button is a custom one, not a standard button, so it is recognised by its pointer.
  // Escape reports Cancel as the clicked button, which gives false.
  return box.clickedButton() == replace;
}

}  // namespace pairloom
