// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation chooser: its design, its fit on the screen, the filter and the taking of a
// row.
#include "ui/fConversation.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "base/DateTime.h"
#include "base/TimeZone.h"
#include "exports/PhoneNumbers.h"
#include "ui/controls/ErrorBox.h"
#include "ui/controls/Fonts.h"

namespace pairloom {
namespace {

constexpr int kIndexRole = Qt::UserRole;
// A row's number as digits alone, and its international form, for the filter by number.
constexpr int kDigitsRole = Qt::UserRole + 1;
constexpr int kKeyRole = Qt::UserRole + 2;

enum Column { kName, kNumber, kCount, kFirstDay, kLastDay, kColumns };

// The size the chooser asks for; a smaller screen gets less.
constexpr QSize kWantedSize(640, 360);
// A longer filter is no phone number in any spelling: it is matched as plain text only.
constexpr qsizetype kLongestNumberFilter = 64;

// A wall-clock time is only shifted to the message epoch, while any other is first converted to
// local time in `zone`. The fields are printed zero-padded, day first: 5 March 2021 gives
// "05.03.2021".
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

QString DigitsOf(const QString& text) {
  QString digits;
  for (const QChar c : text)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  return digits;
}

// Whether `text` is written as a number is: digits with the usual grouping marks.
bool SpelledAsNumber(const QString& text) {
  bool digit = false;
  for (const QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      digit = true;
    else if (!QStringLiteral(" +-().\u00A0").contains(c))
      return false;
  }
  return digit;
}

QString TitleFor(ChoiceKind choosing, const QString& participant) {
  const QString name = QStringLiteral("«") + participant + QStringLiteral("»");
  switch (choosing) {
    case ChoiceKind::kAuthor:
      return QStringLiteral("Кто из авторов чата — ") + name + QStringLiteral("?");
    case ChoiceKind::kChat:
      return QStringLiteral("Выберите чат для ") + name;
    case ChoiceKind::kConversation:
      break;
  }
  return QStringLiteral("Выберите переписку для ") + name;
}

bool CanTake(const QTreeWidgetItem* item) {
  return item != nullptr && !item->isHidden() && (item->flags() & Qt::ItemIsSelectable);
}

}  // namespace

TfmConversation::TfmConversation(QWidget* parent, const ExportContents& contents,
                                 const TimeZone& zone, const QString& participant)
    : QDialog(parent), FRegion(contents.numbersRegion.region) {
  const bool authors = contents.choosing == ChoiceKind::kAuthor;
  setWindowTitle(TitleFor(contents.choosing, participant));
  setFont(DesignFont());
  setWindowModality(Qt::ApplicationModal);

  auto* layout = new QVBoxLayout(this);
  auto* hint =
      new QLabel(QStringLiteral("Имя или номер в фильтре сужают список. Enter, двойной щелчок или "
                                "«Открыть» берут выбранную строку, Escape отменяет."),
                 this);
  hint->setWordWrap(true);
  auto* label = new QLabel(QStringLiteral("&Фильтр:"), this);
  edFilter = new QLineEdit(this);
  label->setBuddy(edFilter);
  lvChoices = new QTreeWidget(this);
  lvChoices->setRootIsDecorated(false);
  lvChoices->setUniformRowHeights(true);
  lvChoices->setTextElideMode(Qt::ElideRight);
  lvChoices->header()->setStretchLastSection(false);
  lvChoices->setHeaderLabels({authors ? QStringLiteral("Автор") : QStringLiteral("Имя"),
                              QStringLiteral("Номер"), QStringLiteral("Сообщений"),
                              QStringLiteral("Первый день"), QStringLiteral("Последний день")});
  bbButtons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
  bnOpen = bbButtons->button(QDialogButtonBox::Open);
  bnOpen->setDefault(true);
  layout->addWidget(hint);
  layout->addWidget(label);
  layout->addWidget(edFilter);
  layout->addWidget(lvChoices);
  layout->addWidget(bbButtons);

  for (std::size_t i = 0; i < contents.choices.size(); ++i) {
    const ExportChoice& c = contents.choices[i];
    QString name = Utf8(c.name);
    if (c.group) name += QStringLiteral(" (группа)");
    const QString number = Utf8(c.number);
    // A day only from the times that can be used; without one, no day at all.
    const bool dated = c.messages > c.undated;
    auto* item =
        new QTreeWidgetItem(lvChoices, {name, number, QString::number(c.messages),
                                        dated ? Day(c.first, c.wallClock, zone) : QString(),
                                        dated ? Day(c.last, c.wallClock, zone) : QString()});
    item->setData(kName, kIndexRole, static_cast<qulonglong>(i));
    // A chat's id is no phone number: only a conversation's number is matched by its digits.
    if (contents.choosing == ChoiceKind::kConversation) {
      item->setData(kName, kDigitsRole, DigitsOf(number));
      item->setData(kName, kKeyRole, Utf8(c.key));
    }
    // The name whole, where the column cuts it.
    item->setToolTip(kName, name);
    item->setTextAlignment(kCount, Qt::AlignRight | Qt::AlignVCenter);
    // A group is shown, greyed, and can't be taken.
    if (c.group) item->setFlags(Qt::NoItemFlags);
    if (!c.number.empty()) FHasNumbers = true;
  }
  for (int column = 0; column < kColumns; ++column) {
    lvChoices->resizeColumnToContents(column);
    FContentWidths[column] = lvChoices->columnWidth(column);
  }
  lvChoices->setColumnHidden(kNumber, !FHasNumbers);
  ApplyFilter();
  FitIntoScreen();

  connect(edFilter, &QLineEdit::textChanged, this,
          [this] { RunHandler([this] { ApplyFilter(); }); });
  connect(lvChoices, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { RunHandler([this, item] { Take(item); }); });
  connect(lvChoices, &QTreeWidget::currentItemChanged, this,
          [this] { RunHandler([this] { UpdateOpen(); }); });
  connect(bnOpen, &QPushButton::clicked, this,
          [this] { RunHandler([this] { Take(lvChoices->currentItem()); }); });
  connect(bbButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  edFilter->installEventFilter(this);
  lvChoices->installEventFilter(this);
  lvChoices->viewport()->installEventFilter(this);
  edFilter->setFocus();
}

bool TfmConversation::Matches(const QTreeWidgetItem* item, const QString& text,
                              const QString& digits, const QString& key) const {
  if (text.isEmpty() || item->text(kName).contains(text, Qt::CaseInsensitive) ||
      item->text(kNumber).contains(text, Qt::CaseInsensitive))
    return true;
  const QString rowDigits = item->data(kName, kDigitsRole).toString();
  if (!digits.isEmpty() && !rowDigits.isEmpty() && rowDigits.contains(digits)) return true;
  return !key.isEmpty() && item->data(kName, kKeyRole).toString() == key;
}

void TfmConversation::ApplyFilter() {
  const QString text = edFilter->text().trimmed();
  // A number in any usual spelling: its digits whatever the grouping, and its international
  // form as the core reads the export's numbers, so that a national spelling finds it too.
  QString digits, key;
  if (text.size() <= kLongestNumberFilter && SpelledAsNumber(text)) {
    digits = DigitsOf(text);
    const std::string international = ConversationKeyOf(text.toStdString(), FRegion);
    if (!international.empty() && international.front() == '+') key = Utf8(international);
  }
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < lvChoices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvChoices->topLevelItem(i);
    const bool shown = Matches(item, text, digits, key);
    item->setHidden(!shown);
    if (shown && first == nullptr && (item->flags() & Qt::ItemIsSelectable)) first = item;
  }
  QTreeWidgetItem* current = lvChoices->currentItem();
  if (current == nullptr || current->isHidden()) lvChoices->setCurrentItem(first);
  UpdateOpen();
}

void TfmConversation::UpdateOpen() { bnOpen->setEnabled(CanTake(lvChoices->currentItem())); }

void TfmConversation::FitIntoScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame, once the window manager has framed the dialog; before, as the parent's.
  QMargins frame;
  const QWidget* framed = isVisible() ? this : parentWidget() ? parentWidget()->window() : nullptr;
  if (framed != nullptr) {
    const QRect outer = framed->frameGeometry();
    const QRect inner = framed->geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  const QSize room = area.size().shrunkBy(frame);
  setMaximumSize(room);
  resize(kWantedSize.boundedTo(room));
  if (isVisible()) {
    QRect placed = frameGeometry();
    placed.moveLeft(std::clamp(placed.left(), area.left(),
                               std::max(area.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::clamp(placed.top(), area.top(),
                              std::max(area.top(), area.bottom() + 1 - placed.height())));
    move(placed.topLeft());
  }
}

void TfmConversation::FitColumns() {
  // The counts and the days stay whole; the name gives way first, down to about eight
  // characters (the tooltip holds it whole), then the number column goes.
  const int room = lvChoices->viewport()->width();
  const int whole = FContentWidths[kCount] + FContentWidths[kFirstDay] + FContentWidths[kLastDay];
  const int shortName = std::min(
      FContentWidths[kName], 8 * lvChoices->fontMetrics().averageCharWidth() +
                                 lvChoices->fontMetrics().horizontalAdvance(QChar(0x2026)) + 12);
  const bool number = FHasNumbers && whole + FContentWidths[kNumber] + shortName <= room;
  lvChoices->setColumnHidden(kNumber, !number);
  if (number) lvChoices->setColumnWidth(kNumber, FContentWidths[kNumber]);
  for (const int column : {kCount, kFirstDay, kLastDay})
    lvChoices->setColumnWidth(column, FContentWidths[column]);
  lvChoices->setColumnWidth(
      kName, std::max(shortName, room - whole - (number ? FContentWidths[kNumber] : 0)));
}

bool TfmConversation::event(QEvent* event) {
  // The frame is known once the dialog is first active; where it does not fit, it is fitted
  // again with it.
  if (event->type() == QEvent::WindowActivate && !FActivated) {
    FActivated = true;
    if (const QScreen* screen = this->screen();
        screen != nullptr && !screen->availableGeometry().contains(frameGeometry()))
      FitIntoScreen();
  }
  return QDialog::event(event);
}

void TfmConversation::Take(QTreeWidgetItem* item) {
  if (!CanTake(item)) return;
  FChosen = static_cast<std::size_t>(item->data(0, kIndexRole).toULongLong());
  accept();
}

bool TfmConversation::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvChoices->viewport() && event->type() == QEvent::Resize) FitColumns();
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

void TfmConversation::Preselect(std::size_t index) {
  for (int i = 0; i < lvChoices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvChoices->topLevelItem(i);
    if (item->data(kName, kIndexRole).toULongLong() == index && CanTake(item)) {
      lvChoices->setCurrentItem(item);
      return;
    }
  }
}

bool ChooseExportEntry(QWidget* parent, const ExportContents& contents, const TimeZone& zone,
                       const QString& participant, std::size_t& chosen) {
  TfmConversation dialog(parent, contents, zone, participant);
  dialog.Preselect(chosen);
  if (dialog.exec() != QDialog::Accepted) return false;
  chosen = dialog.Chosen();
  return true;
}

}  // namespace pairloom
