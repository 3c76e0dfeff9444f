// SPDX-License-Identifier: GPL-3.0-or-later
// The pairing of received copies with sent messages: clock skew within and beyond the window,
// equal texts repeated, copies lost on either side, a folder's minute.
#include "transcript/Pairing.h"

#include <gtest/gtest.h>

#include <deque>

namespace pairloom {
namespace {

constexpr std::int64_t kMinute = 60000;

struct Sent {
  std::int64_t time;
  const char* text;
  std::int64_t span = 0;
};
struct Copy {
  std::int64_t time;
  std::int64_t senderTime;
  const char* text;
};

PairingResult Pair(const std::vector<Sent>& sent, const std::vector<Copy>& copies,
                   std::int64_t window = 2 * kMinute) {
  std::deque<std::string> texts;  // stable addresses for the borrowed texts
  std::vector<SentMessage> sentMessages;
  for (const Sent& s : sent) sentMessages.push_back({s.time, s.span, &texts.emplace_back(s.text)});
  std::vector<ReceivedCopy> received;
  for (const Copy& c : copies)
    received.push_back({c.time, c.senderTime, &texts.emplace_back(c.text)});
  return PairCopies(sentMessages, received, window);
}

TEST(Pairing, Rows) {
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    std::vector<Copy> copies;
    std::vector<std::size_t> unpaired;
  } cases[] = {
      {"same time", {{1000, "hi"}}, {{1000, 1000, "hi"}}, {}},
      {"sender clock 119 s late, own clock far off",
       {{1000, "hi"}},
       {{1000 + 30 * kMinute, 1000 + 119000, "hi"}},
       {}},
      {"sender clock 2 min early, at the window's edge",
       {{200000, "hi"}},
       {{200000, 80000, "hi"}},
       {}},
      {"beyond the window by 1 ms", {{200000, "hi"}}, {{200000, 200000 + 120001, "hi"}}, {0}},
      {"other text", {{1000, "hi"}}, {{1000, 1000, "hi!"}}, {0}},
      {"texts differ in case", {{1000, "Hi"}}, {{1000, 1000, "hi"}}, {0}},
      {"copy lost: nothing to pair", {{1000, "hi"}, {5000, "bye"}}, {{5000, 5000, "bye"}}, {}},
      {"sent lost: the copy stays",
       {{5000, "bye"}},
       {{1000, 1000, "hi"}, {5000, 5000, "bye"}},
       {0}},
      // "ok" three times sent, twice received: each sent pairs once, the earliest first.
      {"equal texts repeated",
       {{0, "ok"}, {10000, "ok"}, {20000, "ok"}},
       {{1000, 1000, "ok"}, {11000, 11000, "ok"}},
       {}},
      {"two copies, one sent", {{0, "ok"}}, {{1000, 1000, "ok"}, {2000, 2000, "ok"}}, {1}},
      // The copies are taken in their own time order, not in the order given.
      {"copies out of order", {{0, "ok"}}, {{2000, 2000, "ok"}, {1000, 1000, "ok"}}, {0}},
      // A folder message is a minute: a copy at 12:00:59 + 2 min still fits 12:00.
      {"folder minute, late copy",
       {{10 * kMinute, "hi", kMinute}},
       {{0, 10 * kMinute + 59999 + 2 * kMinute, "hi"}},
       {}},
      {"folder minute, too late",
       {{10 * kMinute, "hi", kMinute}},
       {{0, 10 * kMinute + kMinute + 2 * kMinute + 1, "hi"}},
       {0}},
      {"folder minute, early copy", {{10 * kMinute, "hi", kMinute}}, {{0, 8 * kMinute, "hi"}}, {}},
      {"empty text pairs too", {{1000, ""}}, {{1000, 1000, ""}}, {}},
  };
  for (const Case& c : cases) {
    const PairingResult result = Pair(c.sent, c.copies);
    EXPECT_EQ(result.unpaired, c.unpaired) << c.name;
    EXPECT_EQ(result.duplicatesDropped, c.copies.size() - c.unpaired.size()) << c.name;
  }
}

// The earliest free sent message that fits is taken, so a later copy still finds its own.
TEST(Pairing, EarliestFreeSentMessageIsTaken) {
  // Sent "ok" at 0 s and 100 s; copies at 90 s (fits both) and 200 s (fits only the second).
  const PairingResult result =
      Pair({{0, "ok"}, {100000, "ok"}}, {{90000, 90000, "ok"}, {200000, 200000, "ok"}});
  EXPECT_TRUE(result.unpaired.empty());
  EXPECT_EQ(result.duplicatesDropped, 2u);
}

TEST(Pairing, SentOrderDoesNotMatter) {
  const PairingResult result =
      Pair({{300000, "ok"}, {0, "ok"}}, {{1000, 1000, "ok"}, {301000, 301000, "ok"}});
  EXPECT_TRUE(result.unpaired.empty());
}

TEST(Pairing, NarrowerWindow) {
  const PairingResult result = Pair({{0, "a"}, {0, "b"}}, {{0, 5000, "a"}, {0, 4000, "b"}}, 4000);
  EXPECT_EQ(result.unpaired, std::vector<std::size_t>{0});
}

TEST(Pairing, ManyEqualTexts) {
  // A long chat of "ok": every copy pairs with its own message, in time.
  std::vector<Sent> sent;
  std::vector<Copy> copies;
  for (int i = 0; i < 5000; ++i) {
    sent.push_back({i * 1000LL, "ok"});
    if (i % 7 != 3) copies.push_back({i * 1000LL + 500, i * 1000LL + 200, "ok"});
  }
  const PairingResult result = Pair(sent, copies);
  EXPECT_TRUE(result.unpaired.empty());
  EXPECT_EQ(result.duplicatesDropped, copies.size());
}

}  // namespace
}  // namespace pairloom
