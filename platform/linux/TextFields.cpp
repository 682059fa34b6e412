// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextFields.h"

#include <charconv>

// Each separator closes a part, and the rest is always added, so n separators give n+1 parts:
// "a,,b" gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t end = text.find(separator); end != std::string_view::npos;
         end = text.find(separator)) {
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    parts.push_back(text);
    return parts;
}

// Blanks at the ends or in a row give no empty words: " a\tb\n" gives "a" and "b", and blank text
// gives none. The views point into the caller's text.
std::vector<std::string_view> words(std::string_view text) {
    constexpr std::string_view blanks = " \t\n";
    std::vector<std::string_view> found;
    for (std::size_t start = text.find_first_not_of(blanks); start != std::string_view::npos;
         start = text.find_first_not_of(blanks)) {
        text.remove_prefix(start);
        const std::size_t end = text.find_first_of(blanks);
        found.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return found;
}

// from_chars takes no sign and no spaces: "", "12 ", "+1" and a value above 2^64-1 all give
// nothing.
std::optional<std::uint64_t> wholeNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}
