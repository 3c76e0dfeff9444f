// SPDX-License-Identifier: GPL-3.0-or-later
// The participant panel: its design, its properties and the folder browse.
#include "ui/fPerson.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <limits>

#include "base/OsServices.h"
#include "ui/controls/Anchors.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/ErrorBox.h"
#include "ui/controls/FolderDialog.h"
#include "ui/controls/Fonts.h"

namespace pairloom {
namespace {

// The label stands at the top of its edit's row, as high as the edit and with its text centred
// as the edit centres its own, so that both texts share one baseline. (A label only as high as
// its caption puts its text at the row's top, a few pixels above the edit's.) The edit rounds
// a half pixel of its centring downwards; the top margin does the same for the label.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int rowHeight) {
  auto* label = new QLabel(caption, parent);
  QFont font = DesignFont();
  font.setBold(true);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setContentsMargins(0, 1, 0, 0);
  label->move(left, top);
  label->adjustSize();  // as wide as its caption
  label->resize(label->width(), rowHeight);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QRect& geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(geometry);
  edit->setMaxLength(std::numeric_limits<int>::max());  // no limit of our own
  return edit;
}

}  // namespace

TfmPerson::TfmPerson(QWidget* parent) : QWidget(parent) {
  resize(215, 61);  // the design size; the children's anchors are taken against it

  // Created in tab order: the name edit first, then the folder edit.
  laName = MakeLabel(this, QStringLiteral("Имя:"), 8, 8, 21);
  edName = MakeEdit(this, QRect(64, 8, 143, 21));
  laDirectory = MakeLabel(this, QStringLiteral("Каталог:"), 8, 32, 21);
  edDirectory = MakeEdit(this, QRect(64, 32, 121, 21));
  sbDirectory = new QToolButton(this);
  sbDirectory->setText(QStringLiteral("..."));
  sbDirectory->setGeometry(185, 32, 22, 21);
  sbDirectory->setFocusPolicy(Qt::NoFocus);
  laName->setBuddy(edName);
  laDirectory->setBuddy(edDirectory);
  setTabOrder(edName, edDirectory);

  SetAnchors(laName, Anchor::Left | Anchor::Top);
  SetAnchors(laDirectory, Anchor::Left | Anchor::Top);
  SetAnchors(edName, Anchor::Left | Anchor::Top | Anchor::Right);
  SetAnchors(edDirectory, Anchor::Left | Anchor::Top | Anchor::Right);
  SetAnchors(sbDirectory, Anchor::Top | Anchor::Right);

  // textChanged fires for the program's changes too, and only when the text really differs.
  connect(edName, &QLineEdit::textChanged, this,
          [this] { RunHandler([this] { edChange(edName); }); });
  connect(edDirectory, &QLineEdit::textChanged, this,
          [this] { RunHandler([this] { edChange(edDirectory); }); });
  connect(sbDirectory, &QToolButton::clicked, this,
          [this] { RunHandler([this] { sbDirectoryClick(sbDirectory); }); });
}

std::string TfmPerson::PersonName() const { return QStringToCp1251(edName->text()); }

std::string TfmPerson::Directory() const {
  return WithTrailingSeparator(QFile::encodeName(edDirectory->text()).toStdString());
}

void TfmPerson::SetPersonName(const std::string& name) { edName->setText(Cp1251ToQString(name)); }

void TfmPerson::SetDirectory(const std::string& directory) {
  edDirectory->setText(QFile::decodeName(QByteArray::fromStdString(directory)));
}

void TfmPerson::DoChange(QObject* Sender) {
  if (FOnChange) FOnChange(Sender);
}

void TfmPerson::edChange(QObject* Sender) { DoChange(Sender); }

void TfmPerson::sbDirectoryClick(QObject*) {
  QString chosen;
  if (ChooseFolder(window(), QStringLiteral("Выбарите каталог с текстовыми файлами:"),
                   edDirectory->text(), chosen)) {
    edDirectory->setText(chosen);
  }
}

}  // namespace pairloom
