// SPDX-License-Identifier: GPL-3.0-or-later
// Lets the event loop deliver what is pending while a command runs inside an event handler on
// the user-interface thread. The window repaints and the gauge shows, and input made meanwhile
// reaches the controls while they are still disabled, which drop it, instead of being carried
// out once the command has ended.
//
// The contract this brings: while a command runs, every event handler of the program may run
// too, in the middle of it (a click posted earlier, a timer, a close request). Each handler
// must therefore expect the busy state and do nothing that the running command would not
// survive: the commands refuse to start inside one another, and closing is refused.
#pragma once

#include <chrono>

#include "transcript/TranscriptRoles.h"

namespace pairloom {

class EventPump {
 public:
  // Lets events through now, so that a new state shows at once; the next Tick does so again,
  // the ones after it a few times a second.
  void Start();
  // Cheap unless the interval has passed; meant to be called once per unit of work.
  void Tick();
  // Lets every pending event through now.
  void Drain();

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point due_{};
};

// A progress sink that forwards every call to another and lets events through after each
// advance: what a run of the window's own thread reports through it keeps the window alive.
// Both are borrowed; under the contract above, every handler may run inside Advance.
class PumpingProgress final : public ProgressSink {
 public:
  PumpingProgress(ProgressSink& shown, EventPump& pump) : shown_(shown), pump_(pump) {}

  void SetProgress(int value) override { shown_.SetProgress(value); }
  void SetMaxValue(int value) override { shown_.SetMaxValue(value); }
  int MaxValue() const override { return shown_.MaxValue(); }
  void SetVisible(bool visible) override { shown_.SetVisible(visible); }
  void Advance(int count) override {
    shown_.Advance(count);
    pump_.Tick();
  }

 private:
  ProgressSink& shown_;
  EventPump& pump_;
};

}  // namespace pairloom
