// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

/// The parts of `text` between each `separator`, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator);

/// The runs of `text` between spaces, tabs and line ends.
std::vector<std::string_view> words(std::string_view text);

/// `text` read as an unsigned decimal number, all of it; nothing when it is anything else.
std::optional<std::uint64_t> wholeNumber(std::string_view text);
