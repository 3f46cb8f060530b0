#include "keldorn-sql/eval/functions/tsquery_node_count.h"

#include <fmt/format.h>

#include "keldorn-sql/json/cancellation_poll.h"

namespace keldorn::sql {

namespace {

constexpr std::uint64_t kMaxNodes = 4096;
constexpr std::uint32_t kMaxDepth = 64;

std::unexpected<SqlError> invalid(std::string message) {
  return std::unexpected(SqlError::invalid_value(std::move(message)));
}

// Walks the stored pre-order tree as the decoder reads it, with the decoder's limits
// and messages, counting nodes instead of building them. Recursion stops at the depth
// limit.
class NodeCounter {
 public:
  NodeCounter(std::span<const std::uint8_t> bytes, const buffer::CancelFlag* cancel)
      : bytes_(bytes), cancel_(cancel) {}

  SqlResult<std::uint64_t> count_all() {
    if (auto ok = node(1); !ok) return std::unexpected(ok.error());
    if (at_ != bytes_.size()) return invalid("trailing tsquery bytes");
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    return nodes_;
  }

 private:
  std::size_t remaining() const { return bytes_.size() - at_; }

  SqlResult<void> node(std::uint32_t depth) {
    if (depth > kMaxDepth || nodes_ >= kMaxNodes) {
      return invalid(fmt::format("tsquery exceeds the complexity limit ({} nodes, depth {})",
                                 kMaxNodes, kMaxDepth));
    }
    if (nodes_ % 256 == 0 && buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    ++nodes_;
    if (remaining() == 0) return invalid("truncated tsquery");
    const std::uint8_t tag = bytes_[at_++];
    switch (tag) {
      case 0: {
        if (remaining() < 2) return invalid("truncated tsquery lex");
        const std::size_t n = bytes_[at_] | bytes_[at_ + 1] << 8;
        at_ += 2;
        if (remaining() < n + 2) return invalid("truncated tsquery lex body");
        at_ += n + 2;
        return {};
      }
      case 1:
      case 2:
        if (auto ok = node(depth + 1); !ok) return ok;
        return node(depth + 1);
      case 3:
        return node(depth + 1);
      case 4:
        if (remaining() < 2) return invalid("truncated phrase distance");
        at_ += 2;
        if (auto ok = node(depth + 1); !ok) return ok;
        return node(depth + 1);
      default:
        return invalid(fmt::format("unknown tsquery tag: {}", tag));
    }
  }

  std::span<const std::uint8_t> bytes_;
  const buffer::CancelFlag* cancel_;
  std::size_t at_ = 0;
  std::uint64_t nodes_ = 0;
};

}  // namespace

SqlResult<std::uint64_t> tsquery_node_count(std::span<const std::uint8_t> bytes,
                                            const buffer::CancelFlag* cancel) {
  return NodeCounter(bytes, cancel).count_all();
}

}  // namespace keldorn::sql
