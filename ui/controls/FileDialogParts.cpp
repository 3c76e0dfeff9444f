// SPDX-License-Identifier: GPL-3.0-or-later
// A file's type from its name (the extension's MIME type), its icon from its kind; the column
// widths from the font and sample texts in the locale's forms.
#include "ui/controls/FileDialogParts.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QTreeView>
#include <algorithm>
#include <initializer_list>

namespace pairloom {
namespace {

// Owned by its dialog: QFileDialog keeps only a pointer to the provider.
class OwnedProvider : public QObject, public StatOnlyIconProvider {
 public:
  explicit OwnedProvider(QObject* owner) : QObject(owner) {}
};

// The name's glob match only; this never looks at the file.
QMimeType MimeTypeByName(const QFileInfo& info) {
  const QMimeDatabase database;
  const QList<QMimeType> byName = database.mimeTypesForFileName(info.fileName());
  return byName.isEmpty() ? database.mimeTypeForName(QStringLiteral("application/octet-stream"))
                          : byName.first();
}

}  // namespace

StatOnlyIconProvider::StatOnlyIconProvider() {
  // Custom folder icons come from a .directory file inside the folder.
  setOptions(DontUseCustomDirectoryIcons);
}

QIcon StatOnlyIconProvider::icon(const QFileInfo& info) const {
  if (info.isRoot()) return icon(Drive);
  if (info.isDir()) return icon(Folder);
  if (info.isFile()) {
    const QIcon themed = QIcon::fromTheme(MimeTypeByName(info).iconName());
    if (!themed.isNull()) return themed;
  }
  return icon(File);
}

QString StatOnlyIconProvider::type(const QFileInfo& info) const {
  // Qt's provider looks inside regular files only; the other kinds it names from stat.
  if (info.isRoot() || !info.isFile()) return QFileIconProvider::type(info);
  const QMimeType mime = MimeTypeByName(info);
  return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

void UseStatOnlyIcons(QFileDialog& dialog) { dialog.setIconProvider(new OwnedProvider(&dialog)); }

void SetColumnWidths(QFileDialog& dialog) {
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (view == nullptr || view->model() == nullptr) return;
  QHeaderView* header = view->header();
  const QFontMetrics cell = view->fontMetrics();
  const QFontMetrics title = header->fontMetrics();
  // What a cell and a header section take around their text, with a little air to spare.
  const int cellMargin =
      2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) +
      cell.averageCharWidth() * 2;
  const int titleMargin = 2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                          view->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) +
                          title.averageCharWidth();
  const auto widest = [&](int column, std::initializer_list<QString> samples) {
    int width =
        title.horizontalAdvance(view->model()->headerData(column, Qt::Horizontal).toString()) +
        titleMargin;
    for (const QString& sample : samples)
      width = std::max(width, cell.horizontalAdvance(sample) + cellMargin);
    header->resizeSection(column, std::max(width, header->sectionSize(column)));
  };

  // The folder model's own forms: sizes and times in the system locale, type names from the
  // provider (a folder, a text file).
  const QLocale locale = QLocale::system();
  const qint64 kib = 1024;
  widest(1, {locale.formattedDataSize(1023), locale.formattedDataSize(1023 * kib + 1000),
             locale.formattedDataSize(1023 * kib * kib + 1000 * kib),
             locale.formattedDataSize(1023 * kib * kib * kib + 1000 * kib * kib)});
  const QMimeDatabase database;
  const QAbstractFileIconProvider* provider = dialog.iconProvider();
  widest(2, {provider != nullptr ? provider->type(QFileInfo(QDir::tempPath())) : QString(),
             database.mimeTypeForName(QStringLiteral("text/plain")).comment()});
  widest(3, {locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59)), QLocale::ShortFormat),
             locale.toString(QDateTime(QDate(2026, 9, 30), QTime(20, 58)), QLocale::ShortFormat)});

  // The name takes what the others leave, and the dialog starts wide enough for all four
  // columns beside the side bar with room for ordinary names; the user may widen it.
  int others = 0;
  for (int column = 1; column < 4; ++column) others += header->sectionSize(column);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  const int name = cell.averageCharWidth() * 32;
  const QWidget* sidebar = dialog.findChild<QWidget*>(QStringLiteral("sidebar"));
  const int sidebarWidth = sidebar != nullptr ? sidebar->sizeHint().width() : 0;
  const int wanted = sidebarWidth + name + others + 8 * cell.averageCharWidth();
  const QSize hint = dialog.sizeHint();
  dialog.resize(std::max(hint.width(), wanted), hint.height());
}

}  // namespace pairloom
