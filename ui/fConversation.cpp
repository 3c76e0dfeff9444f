// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation chooser: its design, the filter and the taking of a row.
#include "ui/fConversation.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "base/DateTime.h"
#include "ui/controls/ErrorBox.h"
#include "ui/controls/Fonts.h"

namespace pairloom {
namespace {

constexpr int kIndexRole = Qt::UserRole;

QString Day(std::int64_t time, bool wallClock, const TimeZone& zone) {
  const MessageTimeFields f =
      DecodeMessageTime(wallClock ? time + kUnixEpochMessageTime : LocalMessageTime(time, zone));
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", f.date.day, f.date.month, f.date.year);
  return QString::fromLatin1(text);
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

// The keys that move the list's row, from the filter as from the list.
bool MovesRow(int key) {
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return false;
  }
}

}  // namespace

TfmConversation::TfmConversation(QWidget* parent, const ExportContents& contents,
                                 const TimeZone& zone)
    : QDialog(parent) {
  const bool authors = contents.choosing == ChoiceKind::kAuthor;
  setWindowTitle(authors ? QStringLiteral("Кто из авторов этот участник?")
                         : QStringLiteral("Выберите переписку"));
  setFont(DesignFont());
  setWindowModality(Qt::ApplicationModal);
  resize(640, 360);

  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&Фильтр:"), this);
  edFilter = new QLineEdit(this);
  label->setBuddy(edFilter);
  lvChoices = new QTreeWidget(this);
  lvChoices->setRootIsDecorated(false);
  lvChoices->setUniformRowHeights(true);
  lvChoices->setHeaderLabels({authors ? QStringLiteral("Автор") : QStringLiteral("Имя"),
                              QStringLiteral("Номер"), QStringLiteral("Сообщений"),
                              QStringLiteral("Первый день"), QStringLiteral("Последний день")});
  layout->addWidget(label);
  layout->addWidget(edFilter);
  layout->addWidget(lvChoices);

  for (std::size_t i = 0; i < contents.choices.size(); ++i) {
    const ExportChoice& c = contents.choices[i];
    QString name = Utf8(c.name);
    if (c.group) name += QStringLiteral(" (группа)");
    auto* item = new QTreeWidgetItem(lvChoices,
                                     {name, Utf8(c.number), QString::number(c.messages),
                                      c.messages > 0 ? Day(c.first, c.wallClock, zone) : QString(),
                                      c.messages > 0 ? Day(c.last, c.wallClock, zone) : QString()});
    item->setData(0, kIndexRole, static_cast<qulonglong>(i));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // A group is shown, greyed, and can't be taken.
    if (c.group) item->setFlags(Qt::NoItemFlags);
  }
  for (int column = 0; column < lvChoices->columnCount(); ++column)
    lvChoices->resizeColumnToContents(column);
  ApplyFilter();

  connect(edFilter, &QLineEdit::textChanged, this,
          [this] { RunHandler([this] { ApplyFilter(); }); });
  connect(lvChoices, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { RunHandler([this, item] { Take(item); }); });
  edFilter->installEventFilter(this);
  lvChoices->installEventFilter(this);
  edFilter->setFocus();
}

void TfmConversation::ApplyFilter() {
  const QString filter = edFilter->text().trimmed();
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < lvChoices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvChoices->topLevelItem(i);
    const bool shown = filter.isEmpty() || item->text(0).contains(filter, Qt::CaseInsensitive) ||
                       item->text(1).contains(filter, Qt::CaseInsensitive);
    item->setHidden(!shown);
    if (shown && first == nullptr && (item->flags() & Qt::ItemIsSelectable)) first = item;
  }
  QTreeWidgetItem* current = lvChoices->currentItem();
  if (current == nullptr || current->isHidden()) lvChoices->setCurrentItem(first);
}

void TfmConversation::Take(QTreeWidgetItem* item) {
  if (item == nullptr || item->isHidden() || !(item->flags() & Qt::ItemIsSelectable)) return;
  FChosen = static_cast<std::size_t>(item->data(0, kIndexRole).toULongLong());
  accept();
}

bool TfmConversation::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || (watched != edFilter && watched != lvChoices))
    return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // The filter keeps its cursor keys (Left, Right, Home, End); the keys that move through rows
  // it has no use for go to the list. In the list, whose columns fit without scrolling
  // sideways, Left and Right move the row as Up and Down do.
  int moves = 0;
  if (watched == edFilter && MovesRow(key->key())) moves = key->key();
  if (watched == lvChoices && key->key() == Qt::Key_Left) moves = Qt::Key_Up;
  if (watched == lvChoices && key->key() == Qt::Key_Right) moves = Qt::Key_Down;
  if (moves == 0) return QDialog::eventFilter(watched, event);
  // Sent once, as a key of its own, and spent here whatever the list makes of it: a move the
  // list cannot make comes back to the dialog, which ends it (see keyPressEvent).
  QKeyEvent copy(QEvent::KeyPress, moves, key->modifiers(), QString(), key->isAutoRepeat(),
                 static_cast<ushort>(key->count()));
  QCoreApplication::sendEvent(lvChoices, &copy);
  return true;
}

void TfmConversation::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The filter and the list leave Enter to the dialog: it takes the current row.
      RunHandler([this] { Take(lvChoices->currentItem()); });
      return;
    default:
      // A move the list could not make (Up on the first row that can be taken, Down on the
      // last) comes back here: it ends here, the row and the focus where they are.
      if (MovesRow(event->key()) || event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        event->accept();
        return;
      }
      QDialog::keyPressEvent(event);
  }
}

bool ChooseExportEntry(QWidget* parent, const ExportContents& contents, const TimeZone& zone,
                       std::size_t& chosen) {
  TfmConversation dialog(parent, contents, zone);
  if (dialog.exec() != QDialog::Accepted) return false;
  chosen = dialog.Chosen();
  return true;
}

}  // namespace pairloom
