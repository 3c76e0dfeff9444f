// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramInfo.h"

#ifndef PAIRLOOM_VERSION
#error "PAIRLOOM_VERSION must be defined by the build"
#endif

namespace pairloom {

std::optional<std::string> InformationAsked(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") return WindowHelpText();
    if (argument == "--version" || argument == "-V") return WindowVersionText();
  }
  return std::nullopt;
}

std::string WindowHelpText() {
  return "Usage: pairloom [OPTION]... [QT_OPTION]...\n"
         "Open a window that merges two message archives, one folder of files\n"
         "YYYYMMDDHHNN.txt for each participant, into one transcript in time order,\n"
         "grouped by day.\n"
         "\n"
         "  -h, --help        display this help and exit\n"
         "  -V, --version     output version information and exit\n"
         "\n"
         "Qt's own options are taken too, among them:\n"
         "  -platform NAME    the window system to use (xcb, wayland, offscreen, ...)\n"
         "  -display NAME     the X display to open\n"
         "  -style NAME       the widget style\n"
         "\n"
         "Exit status is 0 when the window was closed, 1 when no display could be\n"
         "opened.\n"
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
