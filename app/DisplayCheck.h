// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the window system Qt is about to start on can be reached. Qt aborts with a core dump
// when no platform can be opened; the program asks first and ends with a plain message.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pairloom {

// Looks up an environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Follows Qt's choice of platform: "-platform NAME" among the arguments, else QT_QPA_PLATFORM,
// else Wayland (when a Wayland session or display is announced) and then X11. Each entry of a
// ';'-separated list is tried in turn. X11 (at "-display NAME", else DISPLAY) and Wayland are
// reached by connecting to them; the other platforms (offscreen, minimal, framebuffers) need no
// display and always count.
bool DisplayAvailable(const std::vector<std::string>& arguments, const EnvironmentLookup& lookup);

// The same from the process's own arguments and environment.
bool DisplayAvailable(int argc, char** argv);

// The line printed when there is none.
inline constexpr const char* kNoDisplayMessage =
    "pairloom: cannot open a display; the console merger pairloom-merge works without one.";

}  // namespace pairloom
