// SPDX-License-Identifier: GPL-3.0-or-later
// The console's transcript sink: the lines gathered in memory as the exact bytes the window's
// Save writes (every line followed by CR LF), so that nothing is output before the run succeeded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/TranscriptRoles.h"

namespace pairloom::cli {

class TranscriptBuffer final : public TranscriptSink {
 public:
  void ClearLines() override;
  int LineCount() const override { return lineCount_; }
  void AddLine(const std::string& line) override;
  void AddLineInPieces(std::string_view start, std::string_view text) override;

  // Reserves room for a run of that many messages, so that the text is rarely moved while it
  // grows. Address space only: pages that are never written cost no memory.
  void ReserveForMessages(int messages, std::size_t longestName);
  // Reserves room for a transcript known to take at most about that many bytes.
  void ReserveBytes(std::size_t bytes);

  // The transcript, in the order written. Past its reservation it grows by blocks of its own
  // instead of moving what it holds, which for a moment would stand twice.
  std::vector<std::string_view> Pieces() const;
  std::string Text() const;
  // The day headers: every group but the first follows a blank separator.
  int DayGroups() const { return lineCount_ == 0 ? 0 : blankLines_ + 1; }

 private:
  // Makes room for `bytes` more: a new block once the one being written is full.
  void MakeRoom(std::size_t bytes);

  std::vector<std::string> full_;  // blocks written before `text_`, in order
  std::string text_;
  int lineCount_ = 0;
  int blankLines_ = 0;
};

}  // namespace pairloom::cli
