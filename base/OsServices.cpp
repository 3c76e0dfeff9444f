// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/OsServices.h"

#include <langinfo.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace pairloom {

char SeparatorOfFormat(const char* format, char fallback) {
  if (format == nullptr) return fallback;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '%') {
      if (p[1] == '\0') break;
      ++p;
      if (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^') {
        if (p[1] == '\0') break;
        ++p;
      }
      continue;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c > ' ' && c < 0x80) return *p;
  }
  return fallback;
}

LocaleSeparators CurrentLocaleSeparators() {
  LocaleSeparators result;
  result.date = SeparatorOfFormat(nl_langinfo(D_FMT), result.date);
  result.time = SeparatorOfFormat(nl_langinfo(T_FMT), result.time);
  const char* radix = nl_langinfo(RADIXCHAR);
  if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0' &&
      static_cast<unsigned char>(radix[0]) < 0x80)
    result.decimal = radix[0];
  return result;
}

std::string SysErrorMessage(int error) {
  char buffer[512];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  std::string text = strerror_r(error, buffer, sizeof buffer);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string ExpandFileName(const std::string& path) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return path;
      cwd.resize(cwd.size() * 2);
    }
    full = cwd.data();
    full += '/';
  }
  full += path;

  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  if (result.empty()) return "/";
  // A folder given with its final separator keeps it.
  if (full.back() == '/') result += '/';
  return result;
}

int ProcessorsForThisProcess() {
#ifdef __linux__
  // The machine's count would start too many threads where the process may use fewer.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace pairloom
