// SPDX-License-Identifier: GPL-3.0-or-later
// The source chooser of the participant panels: a prompt, a starting folder, modal over the
// program, and either a confirmed full path (a folder, or an export file when the user asks for
// one) or a cancellation.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace pairloom {

// True with `chosen` set (no trailing '/' but for the root) when the user confirmed a folder.
using FolderChooser = std::function<bool(QWidget* parent, const QString& prompt,
                                         const QString& start, QString& chosen)>;

// Replaces the chooser (tests answer without a dialog); returns the one it replaces. An empty
// chooser restores Qt's directory dialog.
FolderChooser SetFolderChooser(FolderChooser chooser);

bool ChooseFolder(QWidget* parent, const QString& prompt, const QString& start, QString& chosen);

// The file types of the exports Pairloom reads, then all files.
QStringList ExportFileFilters();

// Qt's directory dialog, with a button that turns it to an export file, opened in `start` when that
// folder exists, else with nothing selected in its nearest existing parent, else in the home
// folder.
bool ChooseFolderWithDialog(QWidget* parent, const QString& prompt, const QString& start,
                            QString& chosen);

}  // namespace pairloom
