// SPDX-License-Identifier: GPL-3.0-or-later
// Names for the rows of a parameterised test: each row's label in the characters GoogleTest
// allows in a test's name, so that a failing row is reported alone, under its own name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace pairloom::testing {

// Letters and digits kept, every run of anything else one '_'.
inline std::string RowName(std::string_view label) {
  std::string name;
  for (const char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0)
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

// For INSTANTIATE_TEST_SUITE_P: names each row by its `label`.
struct ByLabel {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return RowName(info.param.label);
  }
};

// Rows named by a label, or by what they are about (a file's name, a header's shape).
template <class Row>
concept LabelledRow = requires(const Row& row) {
  std::string_view(row.label);
};
template <class Row>
concept NamedRow = !LabelledRow<Row> && requires(const Row& row) {
  std::string_view(row.name);
};

// How GoogleTest prints a row, where a row fails or is listed: by its label or name, not as the
// bytes of its object. A test file brings it in beside its rows (`using
// pairloom::testing::PrintTo;` in their namespace), where GoogleTest's own lookup finds it.
template <LabelledRow Row>
void PrintTo(const Row& row, std::ostream* out) {
  *out << std::string_view(row.label);
}
template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* out) {
  *out << std::string_view(row.name);
}

}  // namespace pairloom::testing
