// The page number of the page store. It is its own type so that error messages and
// logs always say which number is a page: it displays as "page:N" and its debug form
// is "PageId(N)". kNoPage is the one number no page has: it ends overflow chains and
// free lists and marks an absent root in commit slots and page links.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <string>

namespace keldorn {

inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;

struct PageId {
  std::uint32_t value = 0;

  constexpr PageId() = default;
  // Implicit on purpose: page code works with raw u32 ids and hands them to errors.
  constexpr PageId(std::uint32_t v) : value(v) {}  // NOLINT(google-explicit-constructor)

  friend constexpr auto operator<=>(PageId, PageId) = default;

  std::string debug() const { return fmt::format("PageId({})", value); }
};

}  // namespace keldorn

template <>
struct fmt::formatter<keldorn::PageId> : fmt::formatter<std::string_view> {
  auto format(keldorn::PageId id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(fmt::format("page:{}", id.value), ctx);
  }
};
