// SPDX-License-Identifier: GPL-3.0-or-later
// X11 through libxcb, as Qt's xcb platform connects; Wayland by its socket.
#include "app/DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace pairloom {
namespace {

// Decides whether a window can be opened by trying the platforms in the order Qt would.
// DisplayAvailable settles on a ';'-separated list, Split cuts it up, and PlatformReachable sends
// each entry to the X11 or Wayland probe until one succeeds. The probes open a real connection and
// drop it at once, so the answer holds only for that moment. Environment values pass through
// Variable, which turns an unset variable into an empty string, so unset and empty are treated
// alike.
std::string Variable(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool X11Reachable(const std::string& display) {
  // An empty name would make libxcb read DISPLAY itself; the lookup decides here.
  if (display.empty()) return false;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool reached = xcb_connection_has_error(connection) == 0;
  // libxcb returns a connection object even when connecting failed, so it is released on both
  // paths, after the error has been read.
  xcb_disconnect(connection);
  return reached;
}

bool WaylandReachable(const EnvironmentLookup& lookup) {
  std::string socketName = Variable(lookup, "WAYLAND_DISPLAY");
  if (socketName.empty()) socketName = "wayland-0";
  std::string path = socketName;
  // An absolute WAYLAND_DISPLAY is the socket's path itself; a bare name is looked up under
  // XDG_RUNTIME_DIR.
  if (socketName.front() != '/') {
    const std::string runtime = Variable(lookup, "XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + socketName;
  }
  sockaddr_un address{};
  // The >= keeps one byte for the terminating NUL, which the copy below includes.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool reached =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return reached;
}

bool PlatformReachable(const std::string& entry, const std::string& x11Display,
                       const EnvironmentLookup& lookup) {
  // "name:option=value:..."; the options do not change where the display is.
  const std::string name = entry.substr(0, entry.find(':'));
  if (name == "xcb") return X11Reachable(x11Display);
  // A prefix test, so "wayland-egl" takes this branch as well as "wayland".
  if (name.rfind("wayland", 0) == 0) return WaylandReachable(lookup);
  return !name.empty();
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(';', start);
    // For the last entry `end` is npos, and substr cuts the huge count down to what is left.
    // "a;;b" gives "a", "" and "b"; PlatformReachable turns the empty one down.
    entries.push_back(list.substr(start, end - start));
    if (end == std::string::npos) return entries;
    start = end + 1;
  }
}

}  // namespace

bool DisplayAvailable(const std::vector<std::string>& arguments, const EnvironmentLookup& lookup) {
  // Qt takes its options with one dash or two.
  const auto option = [&arguments](const std::string& name) {
    std::string value;
    // Stops one short of the end because an option needs a value after it. A repeated option
    // overwrites the earlier value, so the last one counts.
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
      if (arguments[i] == "-" + name || arguments[i] == "--" + name) value = arguments[i + 1];
    return value;
  };
  std::string platforms = option("platform");
  std::string x11Display = option("display");
  if (x11Display.empty()) x11Display = Variable(lookup, "DISPLAY");
  if (platforms.empty()) platforms = Variable(lookup, "QT_QPA_PLATFORM");
  if (platforms.empty()) {
    platforms = "xcb";
    if (!Variable(lookup, "WAYLAND_DISPLAY").empty() ||
        Variable(lookup, "XDG_SESSION_TYPE") == "wayland")
      platforms = "wayland;" + platforms;
  }
  for (const std::string& entry : Split(platforms))
    if (PlatformReachable(entry, x11Display, lookup)) return true;
  return false;
}

bool DisplayAvailable(int argc, char** argv) {
  return DisplayAvailable(std::vector<std::string>(argv, argv + argc),
                          [](const char* name) { return std::getenv(name); });
}

}  // namespace pairloom
