// Widget-test helpers.
#include "UiTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <QtTest>

namespace pairloom::test {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A failed check returns from this helper only, so the calling test carries on.
  QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(file.write(bytes), bytes.size());
}

// An unopenable file and an empty one both give an empty array.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

void WriteMessages(const QString& folder, int count) {
  QDir().mkpath(folder);
  const QDateTime start(QDate(2008, 3, 5), QTime(10, 0));
  for (int i = 0; i < count; ++i) {
    // Names stop at the minute, so the one-minute step keeps them distinct: 0 gives 200803051000,
    // 60 gives 200803051100.
    const QString name = start.addSecs(60LL * i).toString(QStringLiteral("yyyyMMddHHmm"));
    WriteFile(folder + QLatin1Char('/') + name + QStringLiteral(".txt"),
              QByteArray("message ") + QByteArray::number(i));
  }
}

void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    // Qt's key codes for Latin letters equal the uppercase code points; the event's text keeps the
    // typed case.
    const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
  }
}

QString BinFolder() { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }

void SelectFile(QFileDialog* dialog, const QString& path) {
  dialog->selectFile(path);
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(edit != nullptr);
  // Leaves the full path in the edit, whatever selectFile put there.
  edit->setText(path);
}

// The presenter captures this, so the recorder must stay in place until its destructor restores
// the previous presenter; nested recorders must end in reverse order.
ErrorRecorder::ErrorRecorder()
    : previous_(SetErrorPresenter([this](const QString& text) { texts << text; })) {}

ErrorRecorder::~ErrorRecorder() { SetErrorPresenter(std::move(previous_)); }

// Call before opening the dialog: exec() blocks the caller, but its event loop still fires this
// timer.
void OnNextModal(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, matches, action, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && matches(modal)) {
      // Stopped before the action, which may run an event loop and would otherwise be entered
      // again.
      timer->stop();
      timer->deleteLater();
      action(modal);
    } else if (++*tries > 500) {
      // Gives up on the 501st miss, after about five seconds, without calling the action.
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
}

}  // namespace pairloom::test
