// SPDX-License-Identifier: GPL-3.0-or-later
// Name lists as plain strings, so that whole lists compare in one assertion.
#pragma once

#include <string>
#include <vector>

#include "archive/FolderScan.h"

namespace pairloom::testing {

using NameList = std::vector<std::string>;

inline NameList NamesOf(const MessageNameList& list) {
  NameList names;
  for (std::size_t i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
  return names;
}

// The folder's message files as CollectMessageFiles lists them.
inline NameList CollectNames(const std::string& folder) {
  MessageNameList list;
  CollectMessageFiles(folder, list);
  return NamesOf(list);
}

}  // namespace pairloom::testing
