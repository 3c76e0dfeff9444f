// SPDX-License-Identifier: GPL-3.0-or-later
// Zones from ICU, whose const calls are safe from any thread and which reads no environment
// after the zone is made.
#include "base/TimeZone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace pairloom {

class TimeZone::Rules {
 public:
  explicit Rules(std::unique_ptr<icu::TimeZone> zone) : zone_(std::move(zone)) {}
  const icu::TimeZone& Zone() const { return *zone_; }

 private:
  std::unique_ptr<icu::TimeZone> zone_;
};

namespace {

bool IsUnknown(const icu::TimeZone& zone) { return zone == icu::TimeZone::getUnknown(); }

}  // namespace

TimeZone TimeZone::System() {
  // ICU finds the host's zone through buffers of its own that no lock guards.
  static std::mutex detecting;
  std::unique_ptr<icu::TimeZone> zone;
  {
    const std::lock_guard<std::mutex> lock(detecting);
    zone.reset(icu::TimeZone::detectHostTimeZone());
  }
  // A host without a zone ICU knows (no /etc/localtime, an odd TZ) keeps UTC, as libc does.
  if (!zone || IsUnknown(*zone)) zone.reset(icu::TimeZone::createTimeZone("Etc/UTC"));
  return TimeZone(std::make_shared<const Rules>(std::move(zone)));
}

std::optional<TimeZone> TimeZone::Named(const std::string& iana) {
  if (iana.empty()) return std::nullopt;
  std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(iana)));
  if (!zone || IsUnknown(*zone)) return std::nullopt;
  return TimeZone(std::make_shared<const Rules>(std::move(zone)));
}

std::int64_t TimeZone::LocalWallTime(std::int64_t utcMs) const {
  std::int32_t rawOffset = 0, dstOffset = 0;
  UErrorCode status = U_ZERO_ERROR;
  rules_->Zone().getOffset(static_cast<UDate>(utcMs), false, rawOffset, dstOffset, status);
  if (U_FAILURE(status)) return utcMs;
  return utcMs + rawOffset + dstOffset;
}

std::int64_t TimeZone::UtcOfWallTime(std::int64_t wallMs, Repeated repeated) const {
  std::int32_t rawOffset = 0, dstOffset = 0;
  UErrorCode status = U_ZERO_ERROR;
  const auto* rules = dynamic_cast<const icu::BasicTimeZone*>(&rules_->Zone());
  if (rules != nullptr)
    rules->getOffsetFromLocal(
        static_cast<UDate>(wallMs), UCAL_TZ_LOCAL_FORMER,
        repeated == Repeated::kEarlier ? UCAL_TZ_LOCAL_FORMER : UCAL_TZ_LOCAL_LATTER, rawOffset,
        dstOffset, status);
  else
    rules_->Zone().getOffset(static_cast<UDate>(wallMs), true, rawOffset, dstOffset, status);
  if (U_FAILURE(status)) return wallMs;
  return wallMs - rawOffset - dstOffset;
}

std::string TimeZone::Name() const {
  icu::UnicodeString id;
  rules_->Zone().getID(id);
  std::string name;
  id.toUTF8String(name);
  return name;
}

MessageTime LocalMessageTime(std::int64_t utcMs, const TimeZone& zone) {
  // A run's times are in range already; a listing's may be anything an export holds.
  return zone.LocalWallTime(std::clamp<std::int64_t>(utcMs, 0, kLastUnixMilliseconds)) +
         kUnixEpochMessageTime;
}

}  // namespace pairloom
