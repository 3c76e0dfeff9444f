// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-sms: the SMS backup reader as a merge uses it, in one run: list the backup,
// choose WHO and keep that conversation's messages. Prints what it kept, so that the run's
// transcript size is known for the memory budget.
//
// Usage: pairloom-bench-sms FILE WHO [REGION]
#include <cstdio>
#include <string>

#include "exports/smsbackup/SmsBackup.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: pairloom-bench-sms FILE WHO [REGION]\n", stderr);
    return 2;
  }
  try {
    const pairloom::ChosenConversation chosen =
        pairloom::ReadSmsBackupChoosing(argv[1], argv[2], argc == 4 ? argv[3] : "RU");
    if (chosen.choice.outcome != pairloom::ConversationChoice::Outcome::kFound) {
      std::fprintf(stderr, "pairloom-bench-sms: %s: no one conversation\n", argv[2]);
      return 2;
    }
    std::size_t textBytes = 0;
    for (const pairloom::ExportedMessage& message : chosen.messages.messages) {
      textBytes += message.text.size();
    }
    // A transcript line is "HH:MM, NAME:<TAB>TEXT<CR><LF>": 11 bytes and the name (a contact
    // name of about 8 bytes) besides the text; day headers add little.
    const std::size_t transcriptBytes = textBytes + chosen.messages.messages.size() * (11 + 8);
    std::printf(
        "%zu conversations, %zu messages kept, %zu text bytes, %zu transcript bytes, "
        "%zu problems\n",
        chosen.listing.conversations.size(), chosen.messages.messages.size(), textBytes,
        transcriptBytes, chosen.listing.problems.size());
  } catch (const pairloom::Exception& error) {
    std::fprintf(stderr, "pairloom-bench-sms: %s\n", error.what());
    return 1;
  }
  return 0;
}
