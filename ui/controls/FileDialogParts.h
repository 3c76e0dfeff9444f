// SPDX-License-Identifier: GPL-3.0-or-later
// What the save and folder dialogs share. Icons and type names that never open a file: Qt's
// own provider reads each file's first bytes to find its type, which blocks for ever on a FIFO
// or on /proc/kmsg and, since the folder model asks on the user-interface thread, freezes the
// program. And columns wide enough for what they show.
#pragma once

#include <QFileIconProvider>

class QFileDialog;

namespace pairloom {

class StatOnlyIconProvider : public QFileIconProvider {
 public:
  StatOnlyIconProvider();

  // From the entry's kind as stat reports it, and for a file from its name alone.
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;
  using QFileIconProvider::icon;
};

// Gives `dialog` a provider of its own, which lives as long as the dialog.
void UseStatOnlyIcons(QFileDialog& dialog);

// Sizes the detail view's Size, Type and Date columns for the longest texts the system's
// locale gives them; Qt's defaults cut "233 bytes" short.
void SetColumnWidths(QFileDialog& dialog);

}  // namespace pairloom
