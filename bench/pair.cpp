// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-pair: both phones' backups of one conversation, read and paired as a merge
// does it: each side's sent messages against the copies the other phone received, in the
// wall time of one zone. Prints the figures and the time the pairing took, to check the
// generator's two phones against the pairing and to measure the pairing at scale.
//
// Usage: pairloom-bench-pair LEAD_FILE LEAD_WHO FOLLOWER_FILE FOLLOWER_WHO [ZONE]
// LEAD_WHO is the follower as the lead's phone names it, FOLLOWER_WHO the lead in the other.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/TimeZone.h"
#include "exports/smsbackup/SmsBackup.h"
#include "transcript/Pairing.h"

namespace {

using pairloom::Direction;
using pairloom::ExportedMessage;

struct Figures {
  std::size_t sent = 0, copies = 0, dropped = 0, unpaired = 0;
};

Figures Pair(const std::vector<ExportedMessage>& own, const std::vector<ExportedMessage>& other,
             const pairloom::TimeZone& zone) {
  std::vector<pairloom::SentMessage> sent;
  std::vector<pairloom::ReceivedCopy> copies;
  for (const ExportedMessage& m : own) {
    if (m.direction == Direction::kSent) sent.push_back({zone.LocalWallTime(m.time), 0, &m.text});
  }
  for (const ExportedMessage& m : other) {
    if (m.direction == Direction::kReceived) {
      copies.push_back({zone.LocalWallTime(m.time), zone.LocalWallTime(m.senderTime), &m.text});
    }
  }
  const pairloom::PairingResult result = pairloom::PairCopies(sent, copies);
  return {sent.size(), copies.size(), result.duplicatesDropped, result.unpaired.size()};
}

pairloom::ConversationMessages Read(const char* path, const char* who) {
  pairloom::ChosenConversation chosen = pairloom::ReadSmsBackupChoosing(path, who, "RU");
  if (chosen.choice.outcome != pairloom::ConversationChoice::Outcome::kFound) {
    throw pairloom::EExportError(std::string(path) + ": no one conversation of " + who);
  }
  return std::move(chosen.messages);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fputs("usage: pairloom-bench-pair LEAD_FILE LEAD_WHO FOLLOWER_FILE FOLLOWER_WHO [ZONE]\n",
               stderr);
    return 2;
  }
  const std::optional<pairloom::TimeZone> zone =
      pairloom::TimeZone::Named(argc == 6 ? argv[5] : "Europe/Berlin");
  if (!zone) {
    std::fputs("pairloom-bench-pair: unknown zone\n", stderr);
    return 2;
  }
  try {
    const pairloom::ConversationMessages lead = Read(argv[1], argv[2]);
    const pairloom::ConversationMessages follower = Read(argv[3], argv[4]);
    const auto start = std::chrono::steady_clock::now();
    const Figures leadSide = Pair(lead.messages, follower.messages, *zone);
    const Figures followerSide = Pair(follower.messages, lead.messages, *zone);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (const auto& [name, f] :
         {std::pair{"lead", leadSide}, std::pair{"follower", followerSide}}) {
      std::printf(
          "%s: %zu sent, %zu copies on the other phone, %zu dropped as duplicates, "
          "%zu unpaired\n",
          name, f.sent, f.copies, f.dropped, f.unpaired);
    }
    std::printf("pairing took %.1f ms\n", ms);
  } catch (const pairloom::Exception& error) {
    std::fprintf(stderr, "pairloom-bench-pair: %s\n", error.what());
    return 1;
  }
  return 0;
}
