/*
 * Sorts a finished INSERT into a rewrite mark, a lowered key floor or no record at all.
 */
#include "keldorn-sql/executor/write/insert_effect.h"

#include <algorithm>

#include "keldorn-sql/executor/helpers/conflict_update.h"

namespace keldorn::sql {

void record_insert_effect(Catalog& catalog, const std::string& table, bool conflict_plan,
                          bool single_integer_key, std::optional<std::int64_t> lowest_key,
                          std::uint64_t rows) {
  if (conflict_plan) {
    mark_table_rewritten(catalog, table);
    return;
  }
  if (!single_integer_key) {
    if (rows > 0) mark_table_rewritten(catalog, table);
    return;
  }
  if (!lowest_key) return;
  auto marked = catalog.ann_marked_tables.shared();
  if (!marked || (*marked)->contains(table)) return;
  auto floors = catalog.ann_write_counts.exclusive();
  if (!floors) return;
  // try_emplace keeps a floor that is already there, so the minimum is taken by hand: a floor of
  // 40 and a key of 25 give 25, and a later 60 leaves 25.
  auto [it, inserted] = (*floors)->try_emplace(table, *lowest_key);
  if (!inserted) it->second = std::min(it->second, *lowest_key);
}

}  // namespace keldorn::sql
