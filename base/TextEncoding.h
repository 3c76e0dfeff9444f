// SPDX-License-Identifier: GPL-3.0-or-later
// The two encodings text comes in: a folder archive's Windows-1251 bytes (or UTF-8, when its
// owner says so), and the Unicode of a phone's export, held as UTF-8.
#pragma once

namespace pairloom {

enum class TextEncoding { kWindows1251, kUtf8 };

}  // namespace pairloom
