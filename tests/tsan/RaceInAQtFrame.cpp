// SPDX-License-Identifier: GPL-3.0-or-later
// A data race of our own whose one side runs inside Qt's frames (a queued call from the event
// loop): built with ThreadSanitizer, it must be reported under the suite's suppressions, which
// ignore only what Qt's own code does.
#include <QCoreApplication>
#include <QTimer>
#include <thread>

namespace {

int shared = 0;

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  std::thread other([] {
    for (int i = 0; i < 1000; ++i) shared = shared + 1;
  });
  QTimer::singleShot(0, &application, [&application] {
    for (int i = 0; i < 1000; ++i) shared = shared + 2;
    application.quit();
  });
  application.exec();
  other.join();
  return 0;
}
