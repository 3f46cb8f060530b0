// A connection's parsed statements by exact SQL text, least recently used first out,
// at most 64 of them. Each entry keeps the parse (valid forever), the catalog
// generation it was stamped with, its parameter count, the compiled object built for
// that generation if any, and what the literal INSERT fast path learned about the
// text. Entries are shared, so a run keeps its statement alive after an eviction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "keldorn-sql/parser/statement.h"

namespace keldorn::sql {

class CompiledStatement;

enum class InsertFastPath : std::uint8_t { Unknown, Usable, NotUsable };

struct StatementCacheEntry {
  std::shared_ptr<const Statement> statement;
  std::uint64_t catalog_generation = 0;
  std::uint64_t parameter_count = 0;
  std::shared_ptr<const CompiledStatement> compiled;
  InsertFastPath insert_fast_path = InsertFastPath::Unknown;
};

// Kinds parsed afresh on every run: the DDL whose text is rarely repeated and whose
// parse would pin a slot for nothing.
bool is_cacheable_kind(Statement::Kind kind);

class CompiledStatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  explicit CompiledStatementCache(std::size_t capacity = kCapacity) : capacity_(capacity) {}
  // The index views the texts of this cache's own slots: a move keeps the slots, a copy
  // would not.
  CompiledStatementCache(const CompiledStatementCache&) = delete;
  CompiledStatementCache& operator=(const CompiledStatementCache&) = delete;
  CompiledStatementCache(CompiledStatementCache&&) = default;
  CompiledStatementCache& operator=(CompiledStatementCache&&) = default;

  // The entry of exactly this text, made the most recently used; null when absent.
  StatementCacheEntry* lookup(std::string_view sql);
  // Stores under the text, replacing an entry already there; a new text in a full cache
  // evicts the least recently used one.
  StatementCacheEntry& insert(std::string_view sql, StatementCacheEntry entry);

  std::size_t size() const { return order_.size(); }
  bool contains(std::string_view sql) const { return index_.contains(sql); }

 private:
  struct Slot {
    std::string sql;
    StatementCacheEntry entry;
  };
  using Order = std::list<Slot>;

  std::size_t capacity_;
  Order order_;  // most recently used first
  // Keyed by views of the slots' own texts, which stay in place while their slot lives:
  // a new text is copied once, not once more for the index.
  std::unordered_map<std::string_view, Order::iterator> index_;
};

}  // namespace keldorn::sql
