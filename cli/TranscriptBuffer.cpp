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
  full_.clear();
  text_.clear();
  lineCount_ = 0;
  blankLines_ = 0;
}

void TranscriptBuffer::MakeRoom(std::size_t bytes) {
  if (text_.capacity() - text_.size() >= bytes) return;
  if (text_.empty()) {
    text_.reserve(bytes);
    return;
  }
  // Address space only: as large as the block before, so that blocks stay few.
  std::string next;
  next.reserve(std::max(bytes, text_.capacity()));
  full_.push_back(std::move(text_));
  text_ = std::move(next);
}

void TranscriptBuffer::AddLine(const std::string& line) {
  MakeRoom(line.size() + 2);
  text_.append(line);
  text_.append("\r\n", 2);
  ++lineCount_;
  if (line.empty()) ++blankLines_;
}

void TranscriptBuffer::AddLineInPieces(std::string_view start, std::string_view text) {
  MakeRoom(start.size() + text.size() + 2);
  text_.append(start).append(text).append("\r\n", 2);
  ++lineCount_;
  if (start.empty() && text.empty()) ++blankLines_;
}

std::vector<std::string_view> TranscriptBuffer::Pieces() const {
  std::vector<std::string_view> pieces(full_.begin(), full_.end());
  pieces.emplace_back(text_);
  return pieces;
}

std::string TranscriptBuffer::Text() const {
  std::string text;
  for (const std::string_view piece : Pieces()) text.append(piece);
  return text;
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
