// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/iphone/TypedStream.h"

#include <cstddef>
#include <cstdint>

#include "base/Cp1251.h"

namespace pairloom {
namespace {

// Version 4, the signature's length 11, "streamtyped", then the system version 1000 (0x81 and
// two bytes little-endian) and the first object's start.
constexpr std::string_view kHeader = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84";

// Tags of the stream: a new item follows, or a reference to an earlier one (0x92 and up).
constexpr unsigned char kNew = 0x84;
constexpr unsigned char kTwoBytes = 0x81;
constexpr unsigned char kFourBytes = 0x82;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ >= bytes_.size(); }
  std::size_t Left() const { return bytes_.size() - at_; }
  unsigned char Peek() const { return static_cast<unsigned char>(bytes_[at_]); }
  unsigned char Byte() { return static_cast<unsigned char>(bytes_[at_++]); }
  std::string_view Take(std::size_t n) {
    const std::string_view taken = bytes_.substr(at_, n);
    at_ += n;
    return taken;
  }
  bool Skip(std::string_view expected) {
    if (bytes_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  // A length or count as the stream writes integers: one byte below 0x80, else 0x81 and two
  // bytes or 0x82 and four, little-endian.
  std::optional<std::uint32_t> Length() {
    if (AtEnd()) return std::nullopt;
    const unsigned char first = Byte();
    if (first < 0x80) return first;
    const std::size_t width = first == kTwoBytes ? 2 : first == kFourBytes ? 4 : 0;
    if (width == 0 || Left() < width) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> AttributedBodyText(std::string_view blob, std::string& why) {
  Reader reader(blob);
  if (!reader.Skip(kHeader)) {
    why = "attributedBody is no typedstream of an attributed string";
    return std::nullopt;
  }
  // The object's class chain follows: each new class (after kNew) a name, as its length and
  // bytes, and a version, up to NSObject or a reference to a class met before (0x85 ends a
  // chain, 0x92 and up refer back). The string's own class comes with the first member.
  bool classFollows = true;
  for (int step = 0; step < 64 && !reader.AtEnd(); ++step) {
    const unsigned char tag = reader.Peek();
    if (tag == kNew) {
      reader.Byte();
      classFollows = true;
      continue;
    }
    if (!classFollows || (tag >= 0x80 && tag != kTwoBytes)) {
      reader.Byte();
      classFollows = false;
      continue;
    }
    const std::optional<std::uint32_t> nameLength = reader.Length();
    if (!nameLength || reader.Left() < std::size_t{*nameLength} + 1) break;
    const std::string_view name = reader.Take(*nameLength);
    reader.Byte();  // the class's version
    if (name != "NSString" && name != "NSMutableString") continue;
    // Its superclass, a reference to NSObject, then its one member's type: kNew, the type's
    // length 1 and "+" (bytes), then the bytes' length and the bytes.
    if (!reader.AtEnd() && reader.Peek() != kNew) reader.Byte();
    if (!reader.Skip("\x84\x01+")) break;
    const std::optional<std::uint32_t> length = reader.Length();
    if (!length || reader.Left() < *length) {
      why = "attributedBody's string is cut short";
      return std::nullopt;
    }
    std::string text(reader.Take(*length));
    if (!IsValidUtf8(text)) {
      why = "attributedBody's string is not UTF-8";
      return std::nullopt;
    }
    return text;
  }
  why = "attributedBody holds no string";
  return std::nullopt;
}

}  // namespace pairloom
