// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/QtSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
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
  // A character a key, as the keyboard sends it: one outside the Basic Multilingual Plane (an
  // emoji of a layout or a compose sequence) comes as its surrogate pair, with no key code.
  for (const char32_t c : text.toUcs4()) {
    const QString typed = QString::fromUcs4(&c, 1);
    const Qt::Key key = typed.size() == 1 ? static_cast<Qt::Key>(typed.front().toUpper().unicode())
                                          : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Press, widget, key, typed, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, key, typed, Qt::NoModifier);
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

void OnNextModal(const QString& what, std::function<bool(QWidget*)> matches,
                 std::function<void(QWidget*)> action, int waitMs) {
  auto* timer = new QTimer(qApp);
  PendingWatches() << timer;
  // Time, not ticks: a loaded machine delivers fewer ticks, and a dialog may take long to come.
  const QDeadlineTimer deadline(waitMs);
  QObject::connect(
      timer, &QTimer::timeout, timer, [timer, what, matches, action, waitMs, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        // Visible and shown by its own exec: a box still being built has no buttons yet.
        const bool ready = modal != nullptr && modal->isVisible() && matches(modal);
        if (!ready && !deadline.hasExpired()) return;
        timer->stop();
        timer->deleteLater();
        PendingWatches().removeAll(timer);
        if (ready) {
          action(modal);
          if (QTest::currentTestFailed()) CloseModals();
          return;
        }
        const QString shown = modal == nullptr
                                  ? QStringLiteral("none")
                                  : QString::fromLatin1(modal->metaObject()->className()) +
                                        QStringLiteral(" \"") + modal->windowTitle() +
                                        QStringLiteral("\"");
        const QString message =
            QStringLiteral("waited %1 s for a modal %2; the modal widget up: %3")
                .arg(waitMs / 1000)
                .arg(what, shown);
        CloseModals();
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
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

void CloseModals() {
  // Bounded: a widget that refuses to close must not keep this loop going.
  for (int i = 0; i < 16; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    if (modal->isVisible()) modal->hide();
  }
}

void EnterName(QFileDialog* dialog, const QString& path) {
  QLineEdit* edit = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT(
      (edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) != nullptr,
      kModalWaitMs);
  // Typed with the focus there, as the user's typing would be: the dialog drops a file still
  // selected in its list (the previous Save's) only then, and would otherwise keep it.
  // As the user's click into it; after a message box over it, it may be no longer active.
  dialog->activateWindow();
  QVERIFY2(QTest::qWaitForWindowActive(dialog, kModalWaitMs), "the file dialog never came active");
  edit->setFocus();
  QTRY_VERIFY2_WITH_TIMEOUT(edit->hasFocus(), "the file name edit never took the focus",
                            kModalWaitMs);
  edit->setText(path);
  // The dialog may shorten the text to the bare name once it lists the file's folder.
  if (QDir::isAbsolutePath(path))
    QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles().value(0), path, kModalWaitMs);
}

void PressAccept(QFileDialog* dialog) {
  QDialogButtonBox* box = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT((box = dialog->findChild<QDialogButtonBox*>()) != nullptr, kModalWaitMs);
  const auto role = dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                    : QDialogButtonBox::Open;
  QPushButton* button = nullptr;
  QTRY_VERIFY2_WITH_TIMEOUT((button = box->button(role)) != nullptr && button->isEnabled(),
                            "the file dialog's accept button never became usable", kModalWaitMs);
  button->click();
}

void ChooseFileType(QFileDialog* dialog, const QString& type) {
  QComboBox* types = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT(
      (types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) != nullptr,
      kModalWaitMs);
  const int wanted = types->findText(type);
  QVERIFY2(wanted >= 0,
           qPrintable(QStringLiteral("no file type \"%1\" among \"%2\"")
                          .arg(type, dialog->nameFilters().join(QStringLiteral("\", \"")))));
  types->setFocus();
  // One key a step; a list that stops moving is left as it is, for the caller's comparison.
  for (int steps = types->count(); types->currentIndex() != wanted && steps > 0; --steps)
    QTest::keyClick(types, wanted < types->currentIndex() ? Qt::Key_Up : Qt::Key_Down);
  QCOMPARE(dialog->selectedNameFilter(), type);
}

void ClickButton(QMessageBox* box, QMessageBox::StandardButton which) {
  QAbstractButton* button = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT((button = box->button(which)) != nullptr, kModalWaitMs);
  button->click();
}

}  // namespace pairloom::test
