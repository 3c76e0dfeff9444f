// SPDX-License-Identifier: GPL-3.0-or-later
// The question for an encrypted backup's password: a line naming the backup, an edit that shows
// no character typed, OK and Cancel (Qt's, so that its translation names them). The password
// leaves the dialog as SecretBytes only; the edit's own text is wiped as it closes.
#pragma once

#include <QDialog>
#include <QString>

#include "exports/iphone/BackupCrypto.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace pairloom {

class PasswordDialog : public QDialog {
  Q_OBJECT

 public:
  // `backup` names it (its device and date); `wrongBefore`: the password given last did not
  // open it, which a line above the edit says.
  PasswordDialog(QWidget* parent, const QString& backup, bool wrongBefore);
  ~PasswordDialog() override;

  QLabel* laBackup;
  QLabel* laWrong;  // shown only after a wrong password
  QLineEdit* edPassword;
  QDialogButtonBox* buttons;

  // The password typed, taken once after an accepted exec; empty otherwise.
  SecretBytes TakePassword() { return std::move(FPassword); }

  void done(int result) override;

 private:
  void WipeEdit();

  SecretBytes FPassword;
};

// Modal over `parent`: true with the password in `password` when the user gave one.
bool AskBackupPassword(QWidget* parent, const QString& backup, bool wrongBefore,
                       SecretBytes& password);

}  // namespace pairloom
