// SPDX-License-Identifier: GPL-3.0-or-later
// The open SMS exporter's ZIP: messages.ndjson, one JSON object a line with Android's columns
// (address, date, date_sent, type, body; an MMS with msg_box, __parts, __sender_address and
// __recipient_addresses). Each line is turned into the SMS backup's own record, as its XML has
// it, so that one reader applies one set of rules to both. The JSON parser's headers are seen
// only in its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "exports/ZipArchive.h"

namespace pairloom {

// The entry that makes a ZIP archive an SMS export.
inline constexpr const char* kSmsNdjsonEntry = "messages.ndjson";
// No record of an SMS or an MMS's texts comes near this (attachments are entries of their own);
// a longer line is refused without being held.
inline constexpr std::size_t kMaxNdjsonRecordBytes = std::size_t{4} << 20;

class NdjsonAsBackupXml {
 public:
  // `badLine` is told of each line that is no JSON object or is longer than
  // kMaxNdjsonRecordBytes (its number and what is wrong); the line gives no record, and the
  // reading goes on after it unless `badLine` throws. Record N of the file stands on line N of
  // the XML.
  NdjsonAsBackupXml(ZipArchive::EntryReader& entry,
                    std::function<void(std::uint64_t line, const std::string& words)> badLine);
  ~NdjsonAsBackupXml();
  // Up to `most` bytes of the XML; 0 at its end.
  std::size_t Read(char* into, std::size_t most);

 private:
  bool Refill();
  void TakeRecord(std::string_view text);
  void TooLong();
  ZipArchive::EntryReader& entry_;
  std::function<void(std::uint64_t, const std::string&)> badLine_;
  std::string raw_;          // bytes of the entry not yet turned into lines
  std::size_t scanned_ = 0;  // of raw_, known to hold no line break
  bool skipping_ = false;    // through the rest of a line too long to hold
  std::string pending_;      // XML not yet handed out
  std::size_t handed_ = 0;
  std::uint64_t line_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace pairloom
