// SPDX-License-Identifier: GPL-3.0-or-later
// The few operating-system services the core needs: the locale's separators, the system's
// description of an error code, absolute paths, and the processors this process may use.
#pragma once

#include <string>

namespace pairloom {

struct LocaleSeparators {
  char date = '/';
  char time = ':';
  char decimal = '.';
};

// Read from the C library's current locale (the programs call setlocale(LC_ALL, "") at start);
// a separator that can't be read keeps its fallback.
LocaleSeparators CurrentLocaleSeparators();

// The separator a strftime format (the locale's D_FMT or T_FMT) puts between its fields: the
// first printable ASCII character outside the directives, their E/O and GNU flag modifiers
// included; `fallback` when there is none or `format` is null.
char SeparatorOfFormat(const char* format, char fallback);

// The system's description of an error code in the user's language, with every trailing
// character of code 32 or less and every trailing full stop removed.
std::string SysErrorMessage(int error);

// A folder path as the core joins file names to it: a '/' appended unless the path is empty or
// already ends with one. An empty path stays empty (the current directory).
std::string WithTrailingSeparator(std::string folder);

// The path made absolute against the current directory, "." and ".." resolved by name only
// (links are not followed). An absolute path is only normalised.
std::string ExpandFileName(const std::string& path);

// The processors this process may run on (taskset and cgroups narrow them), at least one.
int ProcessorsForThisProcess();

}  // namespace pairloom
