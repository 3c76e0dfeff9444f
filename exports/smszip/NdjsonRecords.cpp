// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/smszip/NdjsonRecords.h"

#include <nlohmann/json.hpp>

namespace pairloom {
namespace {

using Json = nlohmann::json;

// A column as the backup's attribute would hold it: strings as they are, numbers in digits.
std::string Column(const Json& record, const char* name) {
  // A missing column and a null one both come back empty, so the callers write an empty attribute
  // instead of leaving it out.
  const auto it = record.find(name);
  if (it == record.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) return std::to_string(static_cast<long long>(it->get<double>()));
  // Booleans, arrays and objects have no column form and count as absent.
  return {};
}

// Line breaks and tabs go out as character references because an XML parser turns literal ones
// inside an attribute into spaces. A literal line break would also put later records on the wrong
// line.
void AppendEscaped(std::string& xml, const std::string& value) {
  for (const char c : value) {
    switch (c) {
      case '&':
        xml += "&amp;";
        break;
      case '<':
        xml += "&lt;";
        break;
      case '>':
        xml += "&gt;";
        break;
      case '"':
        xml += "&quot;";
        break;
      case '\n':
        xml += "&#10;";
        break;
      case '\r':
        xml += "&#13;";
        break;
      case '\t':
        xml += "&#9;";
        break;
      default:
        // XML 1.0 has no other control characters; they would fail the whole file.
        if (static_cast<unsigned char>(c) < 0x20) break;
        xml += c;
    }
  }
}

// Only the value is escaped, so the name must already be a valid XML name.
void Attribute(std::string& xml, const char* name, const std::string& value) {
  xml += ' ';
  xml += name;
  xml += "=\"";
  AppendEscaped(xml, value);
  xml += '"';
}

// Android keeps an MMS's date in seconds; the backup, like an SMS's, in milliseconds.
std::string MmsDate(const std::string& date) {
  // Length tells the units apart: "1700000000" has 10 digits and becomes "1700000000000", while a
  // 13-digit value is already in milliseconds and stays. An empty date stays empty rather than
  // becoming "000".
  if (date.empty() || date.size() > 11) return date;
  return date + "000";
}

// An entry may be a bare string or an object with an "address" column; anything else gives an
// empty address.
std::string AddressOf(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object()) return Column(entry, "address");
  return {};
}

// A record nests a few levels (its parts, their columns). The parser holds a value for each
// level open, several dozen bytes a byte of "[[[[": deeper lines are refused before it sees them.
constexpr int kDeepestRecord = 32;

bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDeepestRecord) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The exporter names the contact in a column of its own; Android's `contact_name`, where a
// record has it, wins.
std::string ContactNameOf(const Json& record) {
  std::string name = Column(record, "contact_name");
  return name.empty() ? Column(record, "__display_name") : name;
}

void MmsElement(const Json& record, std::string& xml) {
  const std::string box = Column(record, "msg_box");
  std::string sender;
  if (const auto it = record.find("__sender_address"); it != record.end()) sender = AddressOf(*it);
  std::vector<std::string> recipients;
  if (const auto it = record.find("__recipient_addresses"); it != record.end() && it->is_array())
    for (const Json& entry : *it) recipients.push_back(AddressOf(entry));
  // Received: the sender is the conversation; sent: its recipients, "~" between several.
  std::string address = Column(record, "address");
  if (address.empty()) {
    if (box == "1") {
      address = sender;
    } else {
      for (const std::string& recipient : recipients)
        address += (address.empty() ? "" : "~") + recipient;
    }
  }
  xml += "<mms";
  Attribute(xml, "address", address);
  Attribute(xml, "date", MmsDate(Column(record, "date")));
  Attribute(xml, "msg_box", box);
  Attribute(xml, "contact_name", ContactNameOf(record));
  xml += "><parts>";
  if (const auto it = record.find("__parts"); it != record.end() && it->is_array()) {
    for (const Json& part : *it) {
      if (!part.is_object()) continue;
      xml += "<part";
      Attribute(xml, "seq", Column(part, "seq"));
      Attribute(xml, "ct", Column(part, "ct"));
      Attribute(xml, "text", Column(part, "text"));
      xml += "/>";
    }
  }
  xml += "</parts><addrs>";
  if (!sender.empty()) {
    xml += "<addr";
    Attribute(xml, "address", sender);
    xml += " type=\"137\"/>";
  }
  for (const std::string& recipient : recipients) {
    xml += "<addr";
    Attribute(xml, "address", recipient);
    xml += " type=\"151\"/>";
  }
  xml += "</addrs></mms>";
}

void SmsElement(const Json& record, std::string& xml) {
  xml += "<sms";
  for (const char* column : {"address", "date", "date_sent", "type", "body"})
    Attribute(xml, column, Column(record, column));
  Attribute(xml, "contact_name", ContactNameOf(record));
  xml += "/>";
}

}  // namespace

// The entry is held by reference and must outlive this object.
NdjsonAsBackupXml::NdjsonAsBackupXml(
    ZipArchive::EntryReader& entry,
    std::function<void(std::uint64_t line, const std::string& words)> badLine)
    : entry_(entry), badLine_(std::move(badLine)) {}

NdjsonAsBackupXml::~NdjsonAsBackupXml() = default;

void NdjsonAsBackupXml::TakeRecord(std::string_view text) {
  // Blank lines (a final line break, CR LF ends) hold no record and cost no parse.
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
  if (NestsTooDeep(text)) {
    badLine_(line_,
             "nested more than " + std::to_string(kDeepestRecord) + " deep, as no record is");
    return;
  }
  Json record = Json::parse(text, nullptr, false);
  if (record.is_discarded()) {
    badLine_(line_, "not valid JSON");
  } else if (!record.is_object()) {
    badLine_(line_, "not a JSON object");
  } else if (record.contains("__parts") || record.contains("msg_box")) {
    MmsElement(record, pending_);
  } else {
    SmsElement(record, pending_);
  }
}

void NdjsonAsBackupXml::TooLong() {
  badLine_(line_, "a record of more than " + std::to_string(kMaxNdjsonRecordBytes >> 20) +
                      " MiB, longer than any message");
}

bool NdjsonAsBackupXml::Refill() {
  pending_.clear();
  handed_ = 0;
  if (!started_) {
    started_ = true;
    // No line break: record N stands on line N.
    pending_ = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><smses>";
    return true;
  }
  if (ended_) return false;
  char buffer[1 << 16];
  while (pending_.size() < (1 << 16)) {
    const std::size_t got = entry_.Read(buffer, sizeof buffer);
    if (got == 0) {
      if (!raw_.empty() || skipping_) raw_ += '\n';
    } else {
      raw_.append(buffer, got);
    }
    // Only the bytes not yet searched: a long line costs its length once, not once a read.
    std::size_t start = 0;
    for (std::size_t end; (end = raw_.find('\n', scanned_)) != std::string::npos;) {
      if (skipping_) {
        skipping_ = false;  // the end of a record too large to hold, already told
      } else {
        ++line_;
        const std::string_view text(raw_.data() + start, end - start);
        if (text.size() > kMaxNdjsonRecordBytes) {
          TooLong();  // ended within the read that took it past the bound
        } else {
          TakeRecord(text);
        }
      }
      pending_ += '\n';
      start = scanned_ = end + 1;
    }
    raw_.erase(0, start);
    scanned_ = raw_.size();
    if (!skipping_ && raw_.size() > kMaxNdjsonRecordBytes) {
      ++line_;
      TooLong();
      skipping_ = true;
    }
    if (skipping_) {
      raw_.clear();
      scanned_ = 0;
    }
    if (got == 0) {
      pending_ += "</smses>\n";
      ended_ = true;
      break;
    }
  }
  return true;
}

std::size_t NdjsonAsBackupXml::Read(char* into, std::size_t most) {
  // Both are zero before the first call, so that call also lands here and fetches the XML header.
  while (handed_ == pending_.size()) {
    if (!Refill()) return 0;
  }
  const std::size_t count = std::min(most, pending_.size() - handed_);
  pending_.copy(into, count, handed_);
  handed_ += count;
  return count;
}

}  // namespace pairloom
