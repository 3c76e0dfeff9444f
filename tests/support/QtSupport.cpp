// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/QtSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <stdexcept>

#include "tests/support/Files.h"

namespace pairloom::test {

void WriteFile(const QString& path, const QByteArray& bytes) {
  try {
    testing::WriteFile(QFile::encodeName(path).toStdString(), bytes.toStdString());
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
}

QByteArray ReadFile(const QString& path) {
  return QByteArray::fromStdString(testing::ReadFile(QFile::encodeName(path).toStdString()));
}

QString ProgramFolder::Path(const QString& sub) const {
  return QFile::decodeName(QByteArray::fromStdString(dir.Folder())) + sub;
}

void WriteMessages(const QString& folder, int count) {
  QDir().mkpath(folder);
  const QDateTime start(QDate(2008, 3, 5), QTime(10, 0));
  for (int i = 0; i < count; ++i) {
    const QString name = start.addSecs(60LL * i).toString(QStringLiteral("yyyyMMddHHmm"));
    WriteFile(folder + QLatin1Char('/') + name + QStringLiteral(".txt"),
              QByteArray("message ") + QByteArray::number(i));
  }
}

void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
  }
}

QString BinFolder() { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }

ErrorRecorder::ErrorRecorder()
    : previous_(SetErrorPresenter([this](const QString& text) { texts << text; })) {}

ErrorRecorder::~ErrorRecorder() { SetErrorPresenter(std::move(previous_)); }

namespace {

// The watches not yet answered; their actions may refer to a test's locals.
QList<QPointer<QTimer>>& PendingWatches() {
  static QList<QPointer<QTimer>> watches;
  return watches;
}

}  // namespace

void OnNextModal(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  PendingWatches() << timer;
  // Time, not ticks: a loaded machine delivers fewer ticks, and a dialog may take long to come.
  const QDeadlineTimer deadline(30000);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, matches, action, deadline] {
    QWidget* modal = QApplication::activeModalWidget();
    // Visible and shown by its own exec: a box still being built has no buttons yet.
    const bool ready = modal != nullptr && modal->isVisible() && matches(modal);
    if (ready || deadline.hasExpired()) {
      timer->stop();
      timer->deleteLater();
      PendingWatches().removeAll(timer);
      if (ready) action(modal);
    }
  });
  timer->start(10);
}

void CancelPendingModals() {
  for (const QPointer<QTimer>& timer : PendingWatches())
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  PendingWatches().clear();
}

}  // namespace pairloom::test
