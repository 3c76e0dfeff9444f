// SPDX-License-Identifier: GPL-3.0-or-later
// The password question as a QDialog with the application's title.
#include "ui/controls/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <string_view>

namespace pairloom {
namespace {

// explicit_bzero, so that the compiler keeps the wipe of a buffer about to be freed.
void Wipe(void* data, std::size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

}  // namespace

PasswordDialog::PasswordDialog(QWidget* parent, const QString& backup, bool wrongBefore)
    : QDialog(parent) {
  setWindowTitle(QGuiApplication::applicationDisplayName());
  auto* layout = new QVBoxLayout(this);
  laBackup = new QLabel(QStringLiteral("Резервная копия iPhone «") + backup +
                            QStringLiteral("» зашифрована. Введите её пароль:"),
                        this);
  laBackup->setTextFormat(Qt::PlainText);
  laBackup->setWordWrap(true);
  laWrong = new QLabel(QStringLiteral("Этот пароль её не открыл; попробуйте ещё раз."), this);
  laWrong->setTextFormat(Qt::PlainText);
  laWrong->setWordWrap(true);
  QPalette palette = laWrong->palette();
  palette.setColor(QPalette::WindowText, QColor(Qt::darkRed));
  laWrong->setPalette(palette);
  laWrong->setVisible(wrongBefore);
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  // Nothing of it on the clipboard, nor offered back by the input method.
  edPassword->setContextMenuPolicy(Qt::NoContextMenu);
  edPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
  laBackup->setBuddy(edPassword);
  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
  connect(edPassword, &QLineEdit::textChanged, this, [this](const QString& text) {
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(laBackup);
  layout->addWidget(laWrong);
  layout->addWidget(edPassword);
  layout->addWidget(buttons);
  setMinimumWidth(360);
  edPassword->setFocus();
}

PasswordDialog::~PasswordDialog() { WipeEdit(); }

void PasswordDialog::done(int result) {
  if (result == QDialog::Accepted && !edPassword->text().isEmpty()) {
    QByteArray utf8 = edPassword->text().toUtf8();
    FPassword = SecretBytes(std::string_view(utf8.constData(), utf8.size()));
    Wipe(utf8.data(), utf8.size());
  }
  WipeEdit();
  QDialog::done(result);
}

void PasswordDialog::WipeEdit() {
  // The edit's text shares its buffer with the copy text() returns: written over there, before
  // clear() lets it go. (Buffers the edit let go while the user typed were freed as they were.)
  // A text set from a literal lies in read-only memory and is no secret typed: left alone.
  QString text = edPassword->text();
  if (!text.isEmpty() && text.data_ptr().isMutable())
    Wipe(const_cast<QChar*>(text.constData()),
         static_cast<std::size_t>(text.size()) * sizeof(QChar));
  edPassword->clear();
}

bool AskBackupPassword(QWidget* parent, const QString& backup, bool wrongBefore,
                       SecretBytes& password) {
  PasswordDialog dialog(parent, backup, wrongBefore);
  if (dialog.exec() != QDialog::Accepted) return false;
  password = dialog.TakePassword();
  return !password.empty();
}

}  // namespace pairloom
