// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation chooser: what an export offers (a backup's conversations, a chat's authors,
// a messenger's chats), most messages first, with a filter; groups are shown and cannot be
// taken. In the filter, Up, Down, Page Up and Page Down move the list's row while Left, Right,
// Home and End stay the filter's; in the list, all of them move the row. At either end the row
// and the focus stay where they are. Enter or a double click takes the current row, Escape
// cancels.
#pragma once

#include <QDialog>
#include <cstddef>

#include "base/TimeZone.h"
#include "transcript/ExportOpening.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace pairloom {

class TfmConversation : public QDialog {
  Q_OBJECT

 public:
  TfmConversation(QWidget* parent, const ExportContents& contents, const TimeZone& zone);

  QLineEdit* edFilter;
  QTreeWidget* lvChoices;

  // The index in the contents' choices of the row taken; valid once exec accepted.
  std::size_t Chosen() const { return FChosen; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyFilter();
  void Take(QTreeWidgetItem* item);

  std::size_t FChosen = 0;
};

// True with `chosen` set when the user took one of the contents' choices.
bool ChooseExportEntry(QWidget* parent, const ExportContents& contents, const TimeZone& zone,
                       std::size_t& chosen);

}  // namespace pairloom
