#include "cli/TranscriptBuffer.h"

#include <algorithm>
#include <new>

namespace pairloom::cli {
namespace {

// Room per message beyond its name: "HH:NN, ", ":\t", CR LF, a possible blank line and day
// header, and a generous allowance for the text of a short message.
constexpr std::size_t kRoomPerMessage = 7 + 2 + 2 + 2 + 12 + 256;
// Past this the estimate would only claim address space that plain growth can cover.
constexpr std::size_t kMaxReservation = std::size_t{1} << 32;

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
  const std::size_t wanted = std::min(
      static_cast<std::size_t>(messages) * (kRoomPerMessage + longestName), kMaxReservation);
  try {
    text_.reserve(wanted);
  } catch (const std::bad_alloc&) {
    // Without the reservation the text simply grows as it goes.
  }
}

}  // namespace pairloom::cli
