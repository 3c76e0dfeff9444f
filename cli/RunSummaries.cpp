// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RunSummaries.h"

#include <cstdio>

#include "base/OsServices.h"
#include "cli/ArchiveListing.h"
#include "cli/CommandLine.h"
#include "cli/TerminalText.h"

namespace pairloom::cli {
namespace {

std::string ExportCountsText(const ExportCounts& counts) {
  std::string text;
  const auto add = [&text](std::size_t n, const char* what) {
    if (n == 0) return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  add(counts.drafts, "drafts");
  add(counts.outbox, "in the outbox");
  add(counts.failed, "failed");
  add(counts.queued, "queued");
  add(counts.otherTypes, "of other types");
  add(counts.repeated, "repeated records");
  add(counts.reactions, "reactions");
  add(counts.events, "group events");
  add(counts.unsent, "unsent");
  add(counts.empty, "empty records");
  add(counts.unreadable, "unreadable records");
  return text.empty() ? "none" : text;
}

std::string SpanText(const std::optional<MessageTime>& first,
                     const std::optional<MessageTime>& last, int dayGroups) {
  return "first message: " + (first ? FormatTimeStamp(*first) : "none") + "\n" +
         "last message: " + (last ? FormatTimeStamp(*last) : "none") + "\n" +
         "day groups: " + std::to_string(dayGroups) + "\n";
}

}  // namespace

std::string FormatTimeStamp(MessageTime t) {
  const DateTimeFields f = DecodeMessageTime(t).date;
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", f.day, f.month, f.year, f.hour,
                f.minute);
  return text;
}

std::string FormatSummary(const RunSummary& summary) {
  const auto folderLine = [](const char* role, const std::string& directory, int messages,
                             int skipped, std::optional<int> leftOut) {
    std::string line = std::string(role) + " " + directory + ": messages " +
                       std::to_string(messages) + ", skipped .txt entries " +
                       std::to_string(skipped);
    if (leftOut) line += ", left out " + std::to_string(*leftOut);
    return line + "\n";
  };
  std::string text;
  text += folderLine("lead", summary.leadDirectory, summary.leadMessages, summary.leadSkipped,
                     summary.leadLeftOut);
  text += folderLine("follower", summary.followerDirectory, summary.followerMessages,
                     summary.followerSkipped, summary.followerLeftOut);
  return text + SpanText(summary.first, summary.last, summary.dayGroups);
}

std::string FormatSourcesSummary(const CommandLine& commandLine, const FolderFigures (&folders)[2],
                                 const std::optional<OpenedExport> (&exports)[2],
                                 const PairingFigures& pairing, const TranscriptFigures& made) {
  std::string text;
  const char* roles[2] = {"lead", "follower"};
  const std::string* operands[2] = {&commandLine.leadFolder, &commandLine.followerFolder};
  for (int s = 0; s < 2; ++s) {
    std::string line = std::string(roles[s]) + " ";
    if (exports[s]) {
      const OpenedExport& e = *exports[s];
      line += ShownOnTerminal(e.content.label) + ": sent " + std::to_string(e.conversation.sent) +
              ", received " + std::to_string(e.conversation.received) +
              ", left out of the export: " + ExportCountsText(e.counts);
      if (e.notices > 0) line += ", " + std::to_string(e.notices) + " notices";
    } else if (operands[s]->empty()) {
      line += "(no source of its own): its messages from the lead's export";
    } else {
      line += WithTrailingSeparator(*operands[s]) + ": messages " +
              std::to_string(folders[s].messages) + ", skipped .txt entries " +
              std::to_string(folders[s].skipped);
    }
    line += ", duplicates dropped " + std::to_string(pairing.duplicatesDropped[s]) +
            ", copies kept unpaired " + std::to_string(pairing.copiesUnpaired[s]);
    if (commandLine.keepGoing) line += ", left out " + std::to_string(made.leftOut[s]);
    text += line + "\n";
  }
  return text + SpanText(made.first, made.last, made.dayGroups);
}

}  // namespace pairloom::cli
