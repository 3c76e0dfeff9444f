// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/RunAssembly.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <numeric>
#include <utility>

#include "base/Cp1251.h"
#include "base/Errors.h"
#include "base/ParallelWork.h"
#include "transcript/Pairing.h"

namespace pairloom {
namespace {

// One side's messages on their way to being held: own (sent) messages, and the copies the
// other participant's export received. Where both come, each carries the times it is paired by,
// on two clocks: UTC where an export has it, so that a pair a few seconds apart across a
// daylight-saving change stays a pair, and wall time, the only one a folder or a chat's text
// has.
struct SideParts {
  std::vector<std::string> sources;
  MessageNameList items;  // its folder's file names, which its own messages name
  // A source of its own and the other's export: only then are the pairing's times kept.
  bool pairs = false;
  std::vector<HeldMessage> own;
  std::vector<std::int64_t> ownSpans;
  std::vector<std::int64_t> ownUtc;  // kNoUtc for a folder's or a chat's text
  std::vector<HeldMessage> copies;
  // Own messages, or copies, of a chat's text: their instants, made from its wall clock, are
  // no reason to reorder them; the file's order is theirs.
  bool ownAsWritten = false, copiesAsWritten = false;
  std::vector<MessageTime> copySenderTimes;
  std::vector<std::int64_t> copyUtc, copySenderUtc;
};

constexpr std::int64_t kNoUtc = INT64_MIN;

void TakeOwnFolder(FolderSource& folder, SideParts& parts) {
  parts.own = ReadFolderMessages(folder.directory, folder.names);
  parts.sources.push_back(std::move(folder.directory));
  parts.items = std::move(folder.names);
  for (HeldMessage& message : parts.own) {
    if (!message.failure) {
      if (folder.encoding == TextEncoding::kWindows1251) {
        message.text = Cp1251ToUtf8(message.text);
      } else if (const std::size_t bad = InvalidUtf8Offset(message.text);
                 bad != message.text.size()) {
        message.failure = std::make_exception_ptr(Exception(
            "not valid UTF-8 (the first bad byte is at offset " + std::to_string(bad) + ")"));
      }
    }
    message.source = 0;
  }
  if (parts.pairs) {
    parts.ownSpans.assign(parts.own.size(), kMillisecondsPerMinute);
    parts.ownUtc.assign(parts.own.size(), kNoUtc);
  }
}

MessageTime LocalOf(std::int64_t time, bool wallClock, const TimeZone& zone) {
  return wallClock ? time + kUnixEpochMessageTime : LocalMessageTime(time, zone);
}

// An instant of the years 1970 to 9999 whose wall clock, too, is still in 9999. Its wall clock
// is asked for only in the last day, where a zone east of UTC is already in 10000.
bool IsUsableTime(std::int64_t time, bool wallClock, const TimeZone& zone) {
  return IsExportTime(time) && (wallClock || time <= kLastUnixMilliseconds - kMillisecondsPerDay ||
                                zone.LocalWallTime(time) <= kLastUnixMilliseconds);
}

// An export's message whose time is none to use is a failure; a wall clock reading of no zone
// (an old JSON export's) becomes the instant it stands for in the run's zone. Times of a chat's
// text (`wallClock`) have no instant.
void SettleTime(ExportedMessage& message, bool wallClock, const TimeZone& zone) {
  using Clock = ExportedMessage::Clock;
  if (message.clock == Clock::kUnusable) return;
  if (message.clock == Clock::kWallClock && IsExportTime(message.time)) {
    message.time = zone.UtcOfWallTime(message.time);
    message.senderTime = message.time;
    message.clock = Clock::kUtc;
  }
  if (!IsUsableTime(message.time, wallClock, zone)) {
    message.text = (message.line > 0 ? "line " + std::to_string(message.line) + ": the message's"
                                     : std::string("a message's")) +
                   " time (" + std::to_string(message.time) +
                   (wallClock ? " ms of its wall clock" : " ms since 1970 UTC") +
                   ") is outside the years 1970 to 9999";
    message.clock = Clock::kUnusable;
    return;
  }
  // The sender's clock only helps to pair a copy; one out of range is as good as none.
  if (!IsUsableTime(message.senderTime, wallClock, zone)) message.senderTime = message.time;
}

// Where `into` has a message before it, a failed one takes its place, times and all, so that
// it is met where the export holds it.
HeldMessage HeldOf(ExportedMessage& message, bool wallClock, const TimeZone& zone,
                   unsigned char source, const std::vector<HeldMessage>& into) {
  HeldMessage held;
  held.source = source;
  if (message.clock == ExportedMessage::Clock::kUnusable) {
    const std::uint64_t line = message.line;
    held.failure = std::make_exception_ptr(
        EExportError(std::move(message.text), {ExportFailure::Kind::kTimeOutOfRange, {}, line}));
    held.hasTime = false;
    if (!into.empty()) {
      held.time = into.back().time;
      held.utcOffsetSeconds = into.back().utcOffsetSeconds;
      held.hasInstant = into.back().hasInstant;
    }
    return held;
  }
  held.time = LocalOf(message.time, wallClock, zone);
  if (!wallClock) {
    held.hasInstant = true;
    held.utcOffsetSeconds =
        static_cast<std::int32_t>((held.time - kUnixEpochMessageTime - message.time) / 1000);
  }
  held.text = std::move(message.text);
  return held;
}

// A wall-clock source (a chat's text) carries no instant: in the run's zone each message gets
// the one its reading stands for, the later of a repeated hour's two where the earlier would go
// back before the message above it in the source, so that the source keeps its order across the
// clocks' going back, against the other side's messages as within itself.
void GiveWallClockInstant(HeldMessage& held, std::int64_t wallMs, const TimeZone& zone,
                          std::int64_t& previous) {
  if (!held.hasTime) return;
  std::int64_t instant = zone.UtcOfWallTime(wallMs);
  if (instant < previous) {
    const std::int64_t later = zone.UtcOfWallTime(wallMs, TimeZone::Repeated::kLater);
    if (later >= previous) instant = later;
  }
  previous = std::max(previous, instant);
  held.hasInstant = true;
  held.utcOffsetSeconds = static_cast<std::int32_t>((wallMs - instant) / 1000);
}

// The export's owner's sent messages are its own side's; what it received, the other side's
// copies.
void SplitExport(ExportSource& exported, const TimeZone& zone, SideParts& owner, SideParts& other) {
  const auto ownerSource = static_cast<unsigned char>(owner.sources.size());
  owner.sources.push_back(exported.label);
  const auto otherSource = static_cast<unsigned char>(other.sources.size());
  other.sources.push_back(exported.label);
  // Sized once: growing vectors of a few hundred thousand messages would stand twice in memory.
  const auto sentCount = static_cast<std::size_t>(
      std::count_if(exported.messages.begin(), exported.messages.end(),
                    [](const ExportedMessage& m) { return m.direction == Direction::kSent; }));
  const std::size_t receivedCount = exported.messages.size() - sentCount;
  owner.own.reserve(owner.own.size() + sentCount);
  if (owner.pairs) {
    owner.ownSpans.reserve(owner.ownSpans.size() + sentCount);
    owner.ownUtc.reserve(owner.ownUtc.size() + sentCount);
  }
  other.copies.reserve(other.copies.size() + receivedCount);
  if (other.pairs) {
    other.copySenderTimes.reserve(other.copySenderTimes.size() + receivedCount);
    other.copyUtc.reserve(other.copyUtc.size() + receivedCount);
    other.copySenderUtc.reserve(other.copySenderUtc.size() + receivedCount);
  }
  std::int64_t previousInstant = std::numeric_limits<std::int64_t>::min();
  if (exported.wallClock) owner.ownAsWritten = other.copiesAsWritten = true;
  for (ExportedMessage& message : exported.messages) {
    SettleTime(message, exported.wallClock, zone);
    const std::int64_t wallMs = message.time;
    // A failed message pairs with nothing: its times are only kept in step.
    const bool failed = message.clock == ExportedMessage::Clock::kUnusable;
    const std::int64_t utc = exported.wallClock ? kNoUtc : failed ? 0 : message.time;
    if (message.direction == Direction::kSent) {
      if (owner.pairs) {
        owner.ownUtc.push_back(utc);
        owner.ownSpans.push_back(0);
      }
      owner.own.push_back(HeldOf(message, exported.wallClock, zone, ownerSource, owner.own));
      if (exported.wallClock) GiveWallClockInstant(owner.own.back(), wallMs, zone, previousInstant);
    } else {
      if (other.pairs) {
        other.copySenderTimes.push_back(
            failed ? 0 : LocalOf(message.senderTime, exported.wallClock, zone));
        other.copyUtc.push_back(utc);
        other.copySenderUtc.push_back(exported.wallClock ? kNoUtc
                                      : failed           ? 0
                                                         : message.senderTime);
      }
      other.copies.push_back(HeldOf(message, exported.wallClock, zone, otherSource, other.copies));
      if (exported.wallClock)
        GiveWallClockInstant(other.copies.back(), wallMs, zone, previousInstant);
    }
  }
  // Their texts have moved on; the rest would only stand beside the transcript.
  exported.messages = std::vector<ExportedMessage>();
}

bool EarlierInstant(const HeldMessage& a, const HeldMessage& b) {
  return InstantOf(a) < InstantOf(b);
}

// One source's messages in their own order: by instant where the source carries them (mostly
// in that order already: only what is not gets sorted), else as they came (a folder's by name,
// a chat's text as written, where a message never goes before one above it).
void SortInOwnOrder(std::vector<HeldMessage>& messages, bool asWritten) {
  if (asWritten || std::none_of(messages.begin(), messages.end(),
                                [](const HeldMessage& m) { return m.hasInstant; }))
    return;
  if (!std::is_sorted(messages.begin(), messages.end(), EarlierInstant))
    std::stable_sort(messages.begin(), messages.end(), EarlierInstant);
}

// Own messages with the copies that pair with none of them, by the builder's rule (HeldBefore)
// on their heads, so that each keeps its own order; at equal times own messages first. The
// copies are moved in behind the own messages, in place.
void MergeCopiesIn(std::vector<HeldMessage>& own, std::vector<HeldMessage>& copies) {
  if (copies.empty()) return;  // else every message would be moved onto itself
  const std::size_t ownCount = own.size();
  own.resize(ownCount + copies.size());
  std::move_backward(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(ownCount), own.end());
  std::size_t nextOwn = copies.size(), nextCopy = 0;
  for (std::size_t to = 0; to < own.size(); ++to) {
    const bool takeOwn = nextOwn < own.size() &&
                         (nextCopy == copies.size() || !HeldBefore(copies[nextCopy], own[nextOwn]));
    HeldMessage& from = takeOwn ? own[nextOwn++] : copies[nextCopy++];
    if (&from != &own[to]) own[to] = std::move(from);
  }
}

ParticipantMessages Held(SideParts& parts, std::int64_t matchWindow, std::size_t& dropped,
                         std::size_t& unpaired) {
  if (parts.copies.empty() || parts.own.empty()) {
    // Nothing to pair: one source alone, or the other's copies alone.
    dropped = 0;
    unpaired = parts.copies.size();
    const bool asWritten = parts.own.empty() ? parts.copiesAsWritten : parts.ownAsWritten;
    std::vector<HeldMessage> kept =
        parts.own.empty() ? std::move(parts.copies) : std::move(parts.own);
    SortInOwnOrder(kept, asWritten);
    return ParticipantMessages::Held(std::move(parts.sources), std::move(kept), TextEncoding::kUtf8,
                                     std::move(parts.items));
  }
  // UTC when every time to compare has it, else wall time throughout.
  const auto hasUtc = [](const std::vector<std::int64_t>& times) {
    return std::none_of(times.begin(), times.end(), [](std::int64_t t) { return t == kNoUtc; });
  };
  const bool onUtc = hasUtc(parts.ownUtc) && hasUtc(parts.copySenderUtc);
  std::vector<SentMessage> sent;
  sent.reserve(parts.own.size());
  for (std::size_t i = 0; i < parts.own.size(); ++i) {
    const HeldMessage& message = parts.own[i];
    // A failed or timeless message pairs with nothing.
    if (message.failure || !message.hasTime) continue;
    sent.push_back({onUtc ? parts.ownUtc[i] : message.time, parts.ownSpans[i], &message.text});
  }
  // A failed copy pairs with nothing either: it stays, to be met.
  std::vector<ReceivedCopy> copies;
  std::vector<std::size_t> copyIndices;
  copies.reserve(parts.copies.size());
  copyIndices.reserve(parts.copies.size());
  for (std::size_t i = 0; i < parts.copies.size(); ++i) {
    if (parts.copies[i].failure) continue;
    copies.push_back({onUtc ? parts.copyUtc[i] : parts.copies[i].time,
                      onUtc ? parts.copySenderUtc[i] : parts.copySenderTimes[i],
                      &parts.copies[i].text});
    copyIndices.push_back(i);
  }
  const PairingResult pairing = PairCopies(sent, copies, matchWindow);
  std::vector<bool> keptCopy(parts.copies.size(), false);
  for (std::size_t i = 0; i < parts.copies.size(); ++i)
    keptCopy[i] = static_cast<bool>(parts.copies[i].failure);
  for (const std::size_t c : pairing.unpaired) keptCopy[copyIndices[c]] = true;
  dropped = pairing.duplicatesDropped;
  unpaired = static_cast<std::size_t>(std::count(keptCopy.begin(), keptCopy.end(), true));

  std::vector<HeldMessage> kept = std::move(parts.own);
  // Own messages in the order they came in (a folder's by name, an export's as written) are
  // put in their own order first, so that a timeless one keeps the place after its predecessor.
  SortInOwnOrder(kept, parts.ownAsWritten);
  std::vector<HeldMessage> extra;
  extra.reserve(unpaired);
  for (std::size_t i = 0; i < parts.copies.size(); ++i)
    if (keptCopy[i]) extra.push_back(std::move(parts.copies[i]));
  SortInOwnOrder(extra, parts.copiesAsWritten);
  MergeCopiesIn(kept, extra);
  return ParticipantMessages::Held(std::move(parts.sources), std::move(kept), TextEncoding::kUtf8,
                                   std::move(parts.items));
}

struct TextFigures {
  bool wellFormed = true;
  std::size_t bytes = 0;
};

// Whether every text but a failed message's is valid UTF-8, and their bytes, looked at in slices
// on threads beside this one: the run's handler then need not look at each text again on its own
// thread.
TextFigures FiguresOf(const std::vector<HeldMessage>& messages) {
  constexpr std::size_t kSmallestSlice = 16384;
  const std::size_t slices = ParallelParts(messages.size(), kSmallestSlice);
  const std::size_t step = messages.size() / slices;
  std::vector<TextFigures> parts(slices);
  ParallelFor(slices, [&](std::size_t k) {
    const std::size_t to = k + 1 == slices ? messages.size() : (k + 1) * step;
    for (std::size_t i = k * step; i < to; ++i) {
      if (messages[i].failure) continue;
      parts[k].bytes += messages[i].text.size();
      parts[k].wellFormed = parts[k].wellFormed && IsValidUtf8(messages[i].text);
    }
  });
  TextFigures figures;
  for (const TextFigures& part : parts) {
    figures.wellFormed = figures.wellFormed && part.wellFormed;
    figures.bytes += part.bytes;
  }
  return figures;
}

}  // namespace

RunMessages AssembleRun(ParticipantContent lead, ParticipantContent follower, const TimeZone& zone,
                        std::int64_t matchWindow, PairingFigures& figures) {
  figures = PairingFigures();
  auto* leadFolder = std::get_if<FolderSource>(&lead);
  auto* followerFolder = std::get_if<FolderSource>(&follower);
  if (leadFolder != nullptr && followerFolder != nullptr)
    return {
        ParticipantMessages::Folder(std::move(leadFolder->directory), std::move(leadFolder->names),
                                    leadFolder->encoding),
        ParticipantMessages::Folder(std::move(followerFolder->directory),
                                    std::move(followerFolder->names), followerFolder->encoding)};

  SideParts parts[2];
  ParticipantContent* contents[2] = {&lead, &follower};
  for (int s = 0; s < 2; ++s)
    parts[s].pairs = !std::holds_alternative<NoSource>(*contents[s]) &&
                     std::holds_alternative<ExportSource>(*contents[1 - s]);
  for (int s = 0; s < 2; ++s) {
    if (auto* folder = std::get_if<FolderSource>(contents[s])) TakeOwnFolder(*folder, parts[s]);
  }
  for (int s = 0; s < 2; ++s) {
    if (auto* exported = std::get_if<ExportSource>(contents[s]))
      SplitExport(*exported, zone, parts[s], parts[1 - s]);
  }
  RunMessages run;
  for (int s = 0; s < 2; ++s) {
    ParticipantMessages& side = run.Of(static_cast<Side>(s));
    side = Held(parts[s], matchWindow, figures.duplicatesDropped[s], figures.copiesUnpaired[s]);
    const TextFigures figures = FiguresOf(side.HeldMessages());
    side.SetTextsWellFormed(figures.wellFormed);
    side.SetTextBytes(figures.bytes);
  }
  return run;
}

}  // namespace pairloom
