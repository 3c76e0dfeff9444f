// SPDX-License-Identifier: GPL-3.0-or-later
// A run's two sides made from what each participant's source holds. Two folders stay folder
// listings, read while the run goes on. Once an export takes part, each side is held: its own
// messages (its folder, or what it sent in its own export) with the copies the other
// participant's export received from it, a copy that is the same message as a sent one kept
// once. Export times are turned into local wall time in the run's zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "archive/FolderScan.h"
#include "base/TextEncoding.h"
#include "base/TimeZone.h"
#include "exports/Export.h"
#include "transcript/RunMessages.h"

namespace pairloom {

struct FolderSource {
  std::string directory;  // ending in '/' whenever it is not empty
  MessageNameList names;  // as listed, sorted
  TextEncoding encoding = TextEncoding::kWindows1251;
};

// One conversation of a participant's own export: both directions, as its owner saw them.
struct ExportSource {
  std::string label;  // how messages name it: "backup.xml, conversation +79123456789"
  std::vector<ExportedMessage> messages;
  // The times are the phone's wall time already (a chat exported as text), not UTC.
  bool wallClock = false;
};

// A participant without a source of its own: what it sent is known only from the other's
// export.
struct NoSource {};

using ParticipantContent = std::variant<NoSource, FolderSource, ExportSource>;

struct PairingFigures {
  // By side (lead, follower): copies dropped as the same message as a sent one, and copies
  // kept that paired with none (one phone lost the other's copy).
  std::size_t duplicatesDropped[2] = {0, 0};
  std::size_t copiesUnpaired[2] = {0, 0};
};

inline constexpr std::int64_t kDefaultMatchWindow = 2 * 60 * 1000;

// Held texts are UTF-8: a folder's are converted from its encoding (a text that is not valid
// in it becomes that message's failure, met where it stands).
RunMessages AssembleRun(ParticipantContent lead, ParticipantContent follower, const TimeZone& zone,
                        std::int64_t matchWindow, PairingFigures& figures);

}  // namespace pairloom
