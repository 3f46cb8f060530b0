// Character-level helpers of the string functions over UTF-8 text. A character is a
// Unicode scalar value; counting relies on lead bytes (bytes that are not 10xxxxxx),
// so nothing is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldorn::sql {

std::uint64_t count_chars(std::string_view text) noexcept;

// The characters of a text in order, each as its UTF-8 bytes.
std::vector<std::string_view> collect_chars(std::string_view text);

// The text without the longest run of set members at both ends, the start or the end.
std::string_view trim_chars_both(std::string_view text, const std::vector<std::string_view>& set);
std::string_view trim_chars_start(std::string_view text, const std::vector<std::string_view>& set);
std::string_view trim_chars_end(std::string_view text, const std::vector<std::string_view>& set);

// The window of SUBSTR over a value of `n` characters (or bytes): how many to skip and
// how many to take, for a 1-based start `p` and an optional length (negative lengths
// select before the start). Computed in 128 bits, so no length overflows.
struct SubstrWindow {
  std::uint64_t skip;
  std::uint64_t take;
  friend bool operator==(const SubstrWindow&, const SubstrWindow&) = default;
};
SubstrWindow substr_window(std::uint64_t n, std::int64_t p, std::optional<std::int64_t> length);

// The `take` characters after the first `skip` characters (fewer at the end).
std::string_view take_chars(std::string_view text, std::uint64_t skip, std::uint64_t take);

// Byte offset of the first occurrence; an empty needle occurs at 0.
std::optional<std::size_t> find_substring(std::string_view haystack,
                                          std::string_view needle) noexcept;

// 1 + the number of characters before the byte offset.
std::uint64_t char_position_of_byte_offset(std::string_view text, std::size_t offset) noexcept;

// Every non-overlapping occurrence of the non-empty pattern, left to right, replaced.
std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement);

}  // namespace keldorn::sql
