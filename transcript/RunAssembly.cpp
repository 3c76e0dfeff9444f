// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/RunAssembly.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>

#include "base/Beside.h"
#include "base/Cp1251.h"
#include "base/Errors.h"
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
  std::vector<MessageTime> copySenderTimes;
  std::vector<std::int64_t> copyUtc, copySenderUtc;
};

constexpr std::int64_t kNoUtc = INT64_MIN;
// Work on the run's messages is spread over at most that many threads.
constexpr std::size_t kMostSlicesBeside = 8;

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

HeldMessage HeldOf(ExportedMessage& message, bool wallClock, const TimeZone& zone,
                   unsigned char source) {
  HeldMessage held;
  held.time = LocalOf(message.time, wallClock, zone);
  held.text = std::move(message.text);
  held.source = source;
  return held;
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
  for (ExportedMessage& message : exported.messages) {
    if (message.direction == Direction::kSent) {
      if (owner.pairs) {
        owner.ownUtc.push_back(exported.wallClock ? kNoUtc : message.time);
        owner.ownSpans.push_back(0);
      }
      owner.own.push_back(HeldOf(message, exported.wallClock, zone, ownerSource));
    } else {
      if (other.pairs) {
        other.copySenderTimes.push_back(LocalOf(message.senderTime, exported.wallClock, zone));
        other.copyUtc.push_back(exported.wallClock ? kNoUtc : message.time);
        other.copySenderUtc.push_back(exported.wallClock ? kNoUtc : message.senderTime);
      }
      other.copies.push_back(HeldOf(message, exported.wallClock, zone, otherSource));
    }
  }
  // Their texts have moved on; the rest would only stand beside the transcript.
  exported.messages = std::vector<ExportedMessage>();
}

// Own messages with the copies that pair with none of them, by time; at equal times own
// messages first, and each kind in the order it came in.
bool EarlierThan(const HeldMessage& a, const HeldMessage& b) { return a.time < b.time; }

// Exports are mostly in time order already: only what is not gets sorted.
void SortByTime(std::vector<HeldMessage>& messages) {
  if (!std::is_sorted(messages.begin(), messages.end(), EarlierThan))
    std::stable_sort(messages.begin(), messages.end(), EarlierThan);
}

ParticipantMessages Held(SideParts& parts, std::int64_t matchWindow, std::size_t& dropped,
                         std::size_t& unpaired) {
  if (parts.copies.empty() || parts.own.empty()) {
    // Nothing to pair: one source alone, or the other's copies alone.
    dropped = 0;
    unpaired = parts.copies.size();
    std::vector<HeldMessage> kept =
        parts.own.empty() ? std::move(parts.copies) : std::move(parts.own);
    SortByTime(kept);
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
  std::vector<ReceivedCopy> copies;
  copies.reserve(parts.copies.size());
  for (std::size_t i = 0; i < parts.copies.size(); ++i)
    copies.push_back({onUtc ? parts.copyUtc[i] : parts.copies[i].time,
                      onUtc ? parts.copySenderUtc[i] : parts.copySenderTimes[i],
                      &parts.copies[i].text});
  const PairingResult pairing = PairCopies(sent, copies, matchWindow);
  dropped = pairing.duplicatesDropped;
  unpaired = pairing.unpaired.size();

  std::vector<HeldMessage> kept = std::move(parts.own);
  // Own messages in the order they came in (a folder's by name, an export's as written) are
  // sorted by time first, so that a timeless one keeps the place after its predecessor.
  SortByTime(kept);
  const std::size_t ownCount = kept.size();
  std::vector<HeldMessage> extra;
  extra.reserve(pairing.unpaired.size());
  for (const std::size_t i : pairing.unpaired) extra.push_back(std::move(parts.copies[i]));
  SortByTime(extra);
  kept.insert(kept.end(), std::make_move_iterator(extra.begin()),
              std::make_move_iterator(extra.end()));
  std::inplace_merge(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(ownCount), kept.end(),
                     [](const HeldMessage& a, const HeldMessage& b) { return a.time < b.time; });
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
  const std::size_t slices =
      std::clamp<std::size_t>(messages.size() / kSmallestSlice, 1, kMostSlicesBeside);
  const std::size_t step = messages.size() / slices;
  std::vector<TextFigures> parts(slices);
  RunSlices(slices, [&](std::size_t k) {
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

MessageTime LocalMessageTime(std::int64_t utcMs, const TimeZone& zone) {
  return zone.LocalWallTime(utcMs) + kUnixEpochMessageTime;
}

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
