// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TranscriptBuffer.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "base/LargePages.h"

namespace pairloom::cli {
namespace {

// Room per message beyond its name: "HH:NN, ", ":\t", CR LF, a possible blank line and day
// header, and an allowance for the text that few messages exceed. Generous on purpose: growing
// past the reservation copies the text, holding it twice for a moment, while room that is never
// written costs nothing.
constexpr std::size_t kRoomPerMessage = 7 + 2 + 2 + 2 + 12 + 1024;

// Never claim more than half the machine's memory in advance; beyond that, plain growth.
std::size_t MaxReservation() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::size_t{1} << 30;
  return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(pageSize);
}

}  // namespace

void TranscriptBuffer::ClearLines() {
  text_.clear();
  lineCount_ = 0;
  blankLines_ = 0;
}

void TranscriptBuffer::AddLine(const std::string& line) {
  text_.append(line);
  text_.append("\r\n", 2);
  ++lineCount_;
  if (line.empty()) ++blankLines_;
}

void TranscriptBuffer::ReserveForMessages(int messages, std::size_t longestName) {
  if (messages <= 0) return;
  ReserveBytes(static_cast<std::size_t>(messages) * (kRoomPerMessage + longestName));
}

void TranscriptBuffer::ReserveBytes(std::size_t bytes) {
  const std::size_t wanted = std::min(bytes, MaxReservation());
  try {
    text_.reserve(wanted);
  } catch (const std::bad_alloc&) {
    // Without the reservation the text simply grows as it goes.
    return;
  }
  // The builder's thread writes the whole transcript into fresh memory, a fault a 4 KiB page
  // where large pages are not given: a tenth of its time at a million messages.
  AskForLargePages(text_.data(), text_.capacity());
}

}  // namespace pairloom::cli
