// SPDX-License-Identifier: GPL-3.0-or-later
// The sample archives shipped in examples/ are the worked example the tests hold: the console
// merger's and the window's tests run on the folders, the core's on the support library's copy.
#include <gtest/gtest.h>

#include "tests/support/Support.h"

namespace pairloom {
namespace {

TEST(WorkedExample, SampleFoldersHoldExactlyItsMessages) {
  const std::string examples = PAIRLOOM_EXAMPLES_DIR;
  std::set<std::string> lead, follower;
  for (const auto& m : testing::WorkedExampleMessages()) {
    const std::string path = examples + (m.lead ? "/Master/" : "/Slave/") + m.name;
    EXPECT_EQ(testing::ReadFile(path), m.text) << path;
    (m.lead ? lead : follower).insert(m.name);
  }
  EXPECT_EQ(testing::Entries(examples + "/Master"), lead);
  EXPECT_EQ(testing::Entries(examples + "/Slave"), follower);
}

TEST(WorkedExample, FileIsThe233BytesOfItsLines) {
  const std::string bytes = testing::WorkedExampleBytes();
  ASSERT_EQ(bytes.size(), 233u);
  EXPECT_EQ(testing::ToHex(bytes.substr(0, 12)), "30 34 2E 30 33 2E 32 30 30 38 0D 0A");
  EXPECT_EQ(testing::ToHex(bytes.substr(227)), "68 6F 6D 65 0D 0A");
}

}  // namespace
}  // namespace pairloom
