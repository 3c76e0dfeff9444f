// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TerminalText.h"

#include <cstdio>

namespace pairloom::cli {

std::string ShownOnTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", next);
        shown += escape;
        ++i;
        continue;
      }
    }
    if (byte >= 0x20 && byte != 0x7F) {
      shown += static_cast<char>(byte);
      continue;
    }
    switch (byte) {
      case 0x1B:
        shown += "\\e";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\a':
        shown += "\\a";
        break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        shown += escape;
      }
    }
  }
  return shown;
}

std::string ShownLine(std::string_view line) {
  if (line.empty() || line.back() != '\n') return ShownOnTerminal(line);
  return ShownOnTerminal(line.substr(0, line.size() - 1)) + "\n";
}

std::string Echoed(std::string_view given, std::size_t most) {
  if (given.size() <= most) return std::string(given);
  std::size_t cut = most;
  // A UTF-8 continuation byte is no character's start.
  while (cut > 0 && (static_cast<unsigned char>(given[cut]) & 0xC0) == 0x80) --cut;
  return std::string(given.substr(0, cut)) + "…";
}

std::string NamesListed(const std::vector<std::string>& names, std::size_t most) {
  std::string text;
  const std::size_t shown = names.size() <= most + 1 ? names.size() : most;
  for (std::size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : ", ") + ShownOnTerminal(names[i]);
  if (shown < names.size()) {
    // Formatted, not joined: a short literal is stored in pieces, which a spelling check of the
    // program reads as words.
    char rest[48];
    std::snprintf(rest, sizeof rest, " and %zu more", names.size() - shown);
    text += rest;
  }
  return text;
}

}  // namespace pairloom::cli
