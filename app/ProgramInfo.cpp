// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramInfo.h"

#include <algorithm>
#include <array>
#include <string_view>

#ifndef PAIRLOOM_VERSION
#error "PAIRLOOM_VERSION must be defined by the build"
#endif

namespace pairloom {

namespace {

// The options QGuiApplication, QApplication and the X11 platform take, without their leading
// dash; Qt reads "--name" as "-name" too. Those of the first list take the next argument as
// their value, "-style=NAME" and "-stylesheet=FILE" the value after '='.
constexpr std::array<std::string_view, 16> kQtOptionsWithValue = {"platform",
                                                                  "platformpluginpath",
                                                                  "platformtheme",
                                                                  "plugin",
                                                                  "qwindowgeometry",
                                                                  "geometry",
                                                                  "qwindowicon",
                                                                  "icon",
                                                                  "qwindowtitle",
                                                                  "title",
                                                                  "session",
                                                                  "style",
                                                                  "stylesheet",
                                                                  "display",
                                                                  "name",
                                                                  "visual"};
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "sync", "nograb",
                                                      "dograb"};
constexpr std::array<std::string_view, 3> kQtOptionsWithJoinedValue = {
    "style=", "stylesheet=", "qmljsdebugger="};

template <std::size_t N>
bool Among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

EarlyAnswer UsageError(const std::string& problem) {
  return {kWindowExitUsage, "",
          "pairloom: " + problem + "\nTry 'pairloom --help' for more information.\n"};
}

}  // namespace

std::optional<EarlyAnswer> AnswerBeforeQt(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") return EarlyAnswer{0, WindowHelpText(), ""};
    if (argument == "--version" || argument == "-V") return EarlyAnswer{0, WindowVersionText(), ""};
    // An operand, or "-" (standard input, by custom): not an option; Qt leaves it too.
    if (argument.size() < 2 || argument[0] != '-') continue;
    std::string_view name(argument);
    name.remove_prefix(name.rfind("--", 0) == 0 ? 2 : 1);
    if (Among(kQtOptionsWithValue, name)) {
      if (i + 1 == arguments.size())
        return UsageError("option '" + argument + "' requires an argument");
      ++i;
      continue;
    }
    if (Among(kQtFlags, name)) continue;
    const auto joined =
        std::find_if(kQtOptionsWithJoinedValue.begin(), kQtOptionsWithJoinedValue.end(),
                     [name](std::string_view option) { return name.rfind(option, 0) == 0; });
    if (joined != kQtOptionsWithJoinedValue.end()) continue;
    return UsageError("unrecognized option '" + argument + "'");
  }
  return std::nullopt;
}

std::string WindowHelpText() {
  return "Usage: pairloom [OPTION]... [QT_OPTION]...\n"
         "Open a window that merges two participants' messages into one transcript in\n"
         "time order, grouped by day. Each participant's source is a folder of files\n"
         "YYYYMMDDHHNN.txt, or a phone's export: an SMS backup (XML), an SMS exporter's\n"
         "ZIP, or a chat exported as text (also in a ZIP) or as JSON; the window asks\n"
         "which conversation, author or chat of an export to take.\n"
         "\n"
         "  -h, --help        display this help and exit\n"
         "  -V, --version     output version information and exit\n"
         "\n"
         "Qt's own options are taken too, among them:\n"
         "  -platform NAME    the window system to use (xcb, wayland, offscreen, ...)\n"
         "  -display NAME     the X display to open\n"
         "  -style NAME       the widget style\n"
         "Any other option is an error.\n"
         "\n"
         "Exit status is 0 when the window was closed, 1 when no display could be\n"
         "opened, 2 for an option the program does not take.\n"
         "The console merger pairloom-merge does the same without a window.\n";
}

std::string WindowVersionText() {
  return std::string("pairloom ") + PAIRLOOM_VERSION +
         "\n"
         "Copyright (C) 2026 Pairloom team.\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace pairloom
