// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/ChatTranscript.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/Cp1251.h"
#include "base/Errors.h"
#include "base/LargePages.h"
#include "base/OsServices.h"
#include "transcript/ExportOpening.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom {
namespace {

constexpr std::size_t kMostParts = 64;

Side OtherSide(Side side) { return side == Side::kLead ? Side::kFollower : Side::kLead; }

// One part's lines, made on the part's thread as the builder would make them after the part
// before. The messages of one time keep the builder's order: the follower's first, each side's
// in the file's order. Anything the builder would have to tell of ends the part as failed.
class PartLines final : public ChatPartSink {
 public:
  PartLines(const ChatTranscriptRun& run, const ChatPart& part) : run_(run) {
    known_ = run.leadAuthor.empty() ? Side::kFollower : Side::kLead;
    knownAuthor_ = known_ == Side::kLead ? run.leadAuthor : run.followerAuthor;
    otherGiven_ = known_ == Side::kLead ? run.followerAuthor : run.leadAuthor;
    if (part.index > 0) {
      // The chat is cut only where the group of the message before is known from its time.
      before_ = part.before + kUnixEpochMessageTime;
      groupEnd_ = DayGroupEnd(before_);
      groupOpened_ = true;
      linesBefore_ = true;
    }
    lines_.reserve(part.bytes + part.bytes / 8 + 4096);
    AskForLargePages(lines_.data(), lines_.capacity());
  }

  void Take(std::int64_t wallTime, std::string_view author, std::string_view body,
            std::string_view continuation) override {
    if (failed_) return;
    const MessageTime t = wallTime + kUnixEpochMessageTime;
    if (count_ > 0 && t < last_) return Fail();
    Side side = known_;
    if (author != knownAuthor_) {
      if (!otherGiven_.empty() && author != otherGiven_) return Fail();
      if (other_.empty()) other_ = author;
      if (author != other_) return Fail();
      side = OtherSide(known_);
    }
    if (count_ > 0 && t != last_) WriteLeads();
    if (count_ == 0) first_ = t;
    last_ = t;
    ++count_;
    ++bySide_[static_cast<int>(side)];
    if (side == Side::kLead)
      leads_.push_back({body, continuation});
    else
      Write(t, side, body, continuation);
  }

  void End() override { WriteLeads(); }

  bool failed() const { return failed_; }
  MessageTime before() const { return before_; }
  std::size_t count() const { return count_; }
  MessageTime first() const { return first_; }
  MessageTime last() const { return last_; }
  std::size_t countOf(Side side) const { return bySide_[static_cast<int>(side)]; }
  std::size_t groups() const { return groups_; }
  std::string TakeLines() { return std::move(lines_); }

 private:
  struct Pending {
    std::string_view body, continuation;
  };

  void Fail() { failed_ = true; }

  const std::string& NameOf(Side side) {
    const int s = static_cast<int>(side);
    if (!named_[s]) {
      names_[s] = run_.nameOf(side, side == known_ ? knownAuthor_ : std::string_view(other_));
      named_[s] = true;
    }
    return names_[s];
  }

  void WriteLeads() {
    for (const Pending& lead : leads_) Write(last_, Side::kLead, lead.body, lead.continuation);
    leads_.clear();
  }

  void Write(MessageTime t, Side side, std::string_view body, std::string_view continuation) {
    if (failed_) return;
    if (!groupOpened_ || OpensDayGroup(t, groupEnd_)) {
      if (linesBefore_ || !lines_.empty()) lines_.append("\r\n", 2);
      lines_ += DayHeaderLine(t);
      lines_.append("\r\n", 2);
      groupEnd_ = DayGroupEnd(t);
      groupOpened_ = true;
      ++groups_;
    }
    AppendMessageLineStart(lines_, t, NameOf(side));
    if (run_.encoding == TextEncoding::kUtf8) {
      const std::size_t from = lines_.size();
      AppendChatText(lines_, body, continuation);
      const std::string_view text = std::string_view(lines_).substr(from);
      if (InvalidUtf8Offset(text) != text.size()) return Fail();
    } else {
      text_.clear();
      AppendChatText(text_, body, continuation);
      if (!IsValidUtf8(text_) || Utf8ToCp1251Replacing(text_, '?', converted_) > 0) return Fail();
      lines_ += converted_;
    }
    lines_.append("\r\n", 2);
  }

  const ChatTranscriptRun& run_;
  Side known_ = Side::kLead;
  std::string_view knownAuthor_, otherGiven_;
  std::string other_;  // the other side's author, once met (the chat's bytes go with the parse)
  std::string names_[2];
  bool named_[2] = {false, false};
  bool failed_ = false;
  MessageTime before_ = 0;
  bool linesBefore_ = false;  // the parts before wrote lines
  bool groupOpened_ = false;
  MessageTime groupEnd_ = 0;
  std::size_t count_ = 0;
  std::size_t bySide_[2] = {0, 0};
  std::size_t groups_ = 0;  // the day groups the part opens
  MessageTime first_ = 0, last_ = 0;
  std::vector<Pending> leads_;  // the lead's messages at `last_`, after the follower's
  std::string lines_;
  std::string text_, converted_;  // a text on its way into Windows-1251
};

}  // namespace

std::optional<ChatTranscript> MakeChatTranscript(const ChatTranscriptRun& run) {
  if (run.leadAuthor.empty() && run.followerAuthor.empty()) return std::nullopt;
  ChatTranscript made;
  std::vector<std::unique_ptr<PartLines>> parts;
  // A part begins where the group of the message before is known from its time alone, and where
  // the time goes on, so that no part splits a group's start or the messages of one time.
  const ChatCutRule canCut = [](std::int64_t before, std::int64_t wallTime) {
    return wallTime > before && DayGroupKnownFrom(before + kUnixEpochMessageTime);
  };
  // A part a processor: writing lines asks no allocator for anything per message, so that more
  // parts than the held road's eight still pay (0.80 of the time at fifteen against eight).
  ChatParseSplit split = run.split;
  if (split.mostParts == 0)
    split.mostParts = std::min<std::size_t>(ProcessorsForThisProcess(), kMostParts);
  try {
    const ChatPartSinks sinkOf = [&](const ChatPart& part) -> ChatPartSink& {
      parts.resize(part.count);
      parts[part.index] = std::make_unique<PartLines>(run, part);
      return *parts[part.index];
    };
    if (run.kind == SourceKind::kChatTextZip) {
      UseChatInZip(run.path, [&](std::string_view bytes, const std::string& name) {
        made.chat =
            ParseChatTextInParts(bytes, name, run.order, LocaleDateOrder(), canCut, sinkOf, split);
      });
    } else {
      made.chat =
          ReadChatTextInParts(run.path, run.order, LocaleDateOrder(), canCut, sinkOf, split);
    }
  } catch (const EChatChangedWhileRead&) {
    throw;  // the held road would read the file as it is now, and tell nothing
  } catch (const Exception&) {
    return std::nullopt;
  }

  // The parts as one run, each after the one before in time; the chat's authors those the run
  // names and one other at most, matched to the sides as the held road matches them.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PartLines& part = *parts[i];
    if (part.failed() || part.count() == 0) return std::nullopt;
    if (i > 0 && (parts[i - 1]->last() != part.before() || part.first() <= part.before()))
      return std::nullopt;
  }
  if (parts.empty() || made.chat.authors.size() > 2 ||
      ResolveChatSides(made.chat.authors, run.leadAuthor, run.followerAuthor).outcome !=
          ChatSides::Outcome::kFound)
    return std::nullopt;

  for (std::unique_ptr<PartLines>& part : parts) {
    for (const Side side : {Side::kLead, Side::kFollower})
      made.messages[static_cast<int>(side)] += part->countOf(side);
    made.dayGroups += part->groups();
    made.parts.push_back(part->TakeLines());
  }
  made.first = parts.front()->first();
  made.last = parts.back()->last();
  return made;
}

}  // namespace pairloom
