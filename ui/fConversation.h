// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation chooser: what an export offers (a backup's conversations, a chat's authors,
// a messenger's chats), most messages first, with a filter; groups are shown and cannot be
// taken, a long name cut with an ellipsis so that the counts and days stay in view. The filter
// finds a row by name, or by number in any usual spelling. In the filter, Up, Down, Page Up and
// Page Down move the list's row while Left, Right, Home and End stay the filter's; in the list, all
// of them move the row. At either end the row and the focus stay where they are. Enter or a double
// click takes the current row, Escape cancels.
#pragma once

#include <QDialog>
#include <array>
#include <cstddef>
#include <string>

#include "base/TimeZone.h"
#include "transcript/ExportOpening.h"

class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace pairloom {

class TfmConversation : public QDialog {
  Q_OBJECT

 public:
  // `participant` is the panel's participant as its name edit holds it, named in the title.
  TfmConversation(QWidget* parent, const ExportContents& contents, const TimeZone& zone,
                  const QString& participant);

  // Non-owning: the controls belong to the dialog.
  QLineEdit* edFilter;
  QTreeWidget* lvChoices;
  QDialogButtonBox* bbButtons;
  QPushButton* bnOpen;  // the default, disabled while no row can be taken

  // Makes the row of the contents' choice `index` current, where it can be taken.
  void Preselect(std::size_t index);
  // The index in the contents' choices of the row taken; valid once exec accepted.
  std::size_t Chosen() const { return FChosen; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Whether a row shows for the filter's `text`, its `digits` and international `key`.
  bool Matches(const QTreeWidgetItem* item, const QString& text, const QString& digits,
               const QString& key) const;
  void ApplyFilter();
  void Take(QTreeWidgetItem* item);
  void UpdateOpen();
  // Never larger than the screen's available area, its frame included once it is known.
  void FitIntoScreen();
  // The columns within the list's width: no scrolling sideways.
  void FitColumns();

  std::size_t FChosen = 0;
  std::string FRegion;  // the listing's, which its numbers were read in
  bool FHasNumbers = false;
  bool FActivated = false;
  std::array<int, 5> FContentWidths{};
};

// True with `chosen` set when the user took one of the contents' choices for `participant`; the
// row of `chosen` as it comes in is current at the start, where it can be taken.
bool ChooseExportEntry(QWidget* parent, const ExportContents& contents, const TimeZone& zone,
                       const QString& participant, std::size_t& chosen);

}  // namespace pairloom
