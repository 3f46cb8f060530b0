#include "keldorn-sql/connection/statement_cache.h"

#include <iterator>
#include <utility>

namespace keldorn::sql {

bool is_cacheable_kind(Statement::Kind kind) {
  using K = Statement::Kind;
  switch (kind) {
    case K::CreateTable:
    case K::DropTable:
    case K::CreateIndex:
    case K::DropIndex:
    case K::CreateView:
    case K::DropView:
    case K::AlterTable:
      return false;
    default:
      return true;
  }
}

StatementCacheEntry* CompiledStatementCache::lookup(std::string_view sql) {
  // A text run again and again is the most recently used one: no hash, no splice.
  if (!order_.empty() && order_.front().sql == sql) return &order_.front().entry;
  auto found = index_.find(sql);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return &found->second->entry;
}

StatementCacheEntry& CompiledStatementCache::insert(std::string_view sql,
                                                    StatementCacheEntry entry) {
  if (auto* existing = lookup(sql)) {
    *existing = std::move(entry);
    return *existing;
  }
  if (order_.size() >= capacity_ && !order_.empty()) {
    // The least recently used slot and its index node take the new text, so a full
    // cache allocates nothing for a text run once. The key views the slot's text, so it
    // leaves the index before the text changes.
    auto node = index_.extract(order_.back().sql);
    order_.splice(order_.begin(), order_, std::prev(order_.end()));
    Slot& slot = order_.front();
    slot.sql.assign(sql);
    slot.entry = std::move(entry);
    if (node) {
      node.key() = slot.sql;
      node.mapped() = order_.begin();
      index_.insert(std::move(node));
    } else {
      index_.emplace(slot.sql, order_.begin());
    }
    return slot.entry;
  }
  order_.push_front(Slot{std::string(sql), std::move(entry)});
  index_.emplace(order_.front().sql, order_.begin());
  return order_.front().entry;
}

}  // namespace keldorn::sql
