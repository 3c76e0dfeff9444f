// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/controls/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace pairloom {
namespace {

// Often enough for the window to feel alive, rarely enough to cost a run nothing measurable.
constexpr std::chrono::milliseconds kInterval(100);

}  // namespace

void EventPump::Start() {
  Drain();
  due_ = Clock::time_point::min();
}

void EventPump::Tick() {
  if (Clock::now() >= due_) Drain();
}

void EventPump::Drain() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  due_ = Clock::now() + kInterval;
}

}  // namespace pairloom
