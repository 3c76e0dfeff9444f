// SPDX-License-Identifier: GPL-3.0-or-later
// Lets the event loop deliver what is pending while a command runs inside an event handler on
// the user-interface thread. The window repaints and the gauge shows, and input made meanwhile
// reaches the controls while they are still disabled, which drop it, instead of being carried
// out once the command has ended.
#pragma once

#include <chrono>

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

}  // namespace pairloom
