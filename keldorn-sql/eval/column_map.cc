/*
 * Registers each column under two keys, its full lower-cased name and the part after the last dot,
 * and answers lookups by trying full names before bare ones. Both builders and `extend` go through
 * `add`, so positions follow the order of its calls. A repeated key is marked ambiguous rather
 * than dropped, and each lookup decides what that means for its caller.
 */
#include "keldorn-sql/eval/column_map.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql {

namespace {

using base::ascii_lower;

}  // namespace

void ColumnMap::add(std::string_view name, std::uint8_t collation) {
  // Counts every column added so far. A repeated key adds no list entry, so this can run ahead of
  // the list's length and must not be used as an index into it.
  const std::size_t position = collations_.size();
  std::string full = ascii_lower(name);
  const std::size_t dot = full.rfind('.');
  std::string bare = dot == std::string::npos ? full : full.substr(dot + 1);
  // A key met again keeps its first position and can no longer be resolved alone.
  auto insert = [position](Names& names, std::string key) {
    if (const Entry* met = find(names, key)) {
      const_cast<Entry*>(met)->ambiguous = true;
      return;
    }
    names.list.emplace_back(std::move(key), Entry{false, position});
    if (names.list.size() < kSearchedInPlace) return;
    // The index is filled when the eighth name arrives, one before `find` starts to use it:
    // entries 0 to 6 here, entry 7 below. It stores list indices, which stay valid when the vector
    // reallocates.
    if (names.index.empty()) {
      for (std::size_t i = 0; i + 1 < names.list.size(); ++i) {
        names.index.emplace(names.list[i].first, i);
      }
    }
    names.index.emplace(names.list.back().first, names.list.size() - 1);
  };
  insert(full_names_, std::move(full));
  insert(bare_names_, std::move(bare));
  collations_.push_back(collation);
  if (collation == 1 || collation == 2) has_collations_ = true;
}

void ColumnMap::reserve(std::size_t count) {
  collations_.reserve(count);
  full_names_.list.reserve(count);
  bare_names_.list.reserve(count);
}

const ColumnMap::Entry* ColumnMap::find(const Names& names, std::string_view key) {
  if (names.list.size() <= kSearchedInPlace) {
    for (const auto& [name, entry] : names.list) {
      if (name == key) return &entry;
    }
    return nullptr;
  }
  auto it = names.index.find(key);
  return it == names.index.end() ? nullptr : &names.list[it->second].second;
}

SqlResult<std::size_t> ColumnMap::resolve_column(std::string_view name) const {
  const Entry* entry = find(full_names_, name);
  // With columns x and t.x the bare key x is ambiguous, yet x resolves to the first column because
  // its full name matches first.
  if (entry == nullptr) entry = find(bare_names_, name);
  if (entry == nullptr) return std::unexpected(SqlError::column_not_found(std::string(name)));
  if (entry->ambiguous) return std::unexpected(SqlError::ambiguous_column(std::string(name)));
  return entry->position;
}

SqlResult<std::size_t> ColumnMap::resolve_qualified_column(std::string_view qualifier,
                                                           std::string_view name) const {
  // Built by hand: this runs for every qualified column of every row evaluated.
  std::string key;
  key.reserve(qualifier.size() + 1 + name.size());
  key.append(qualifier).append(1, '.').append(name);
  // The columns of a single table are stored unqualified, so the plain name stands in
  // for any qualifier there.
  for (std::string_view probe : {std::string_view(key), name}) {
    if (const Entry* entry = find(full_names_, probe)) {
      if (entry->ambiguous) return std::unexpected(SqlError::ambiguous_column(std::move(key)));
      return entry->position;
    }
  }
  // The last resort ignores the qualifier: if a.x is the sole x, b.x resolves to it. An ambiguous
  // bare name is reported as not found.
  if (const Entry* entry = find(bare_names_, name); entry != nullptr && !entry->ambiguous) {
    return entry->position;
  }
  return std::unexpected(SqlError::column_not_found(std::move(key)));
}

void ColumnMap::extend(std::span<const ColumnSchema> columns) {
  for (const ColumnSchema& column : columns) {
    add(column.name, static_cast<std::uint8_t>(column.collation));
  }
}

ColumnMap build_column_map(std::span<const ColumnSchema> columns) {
  ColumnMap map;
  map.reserve(columns.size());
  map.extend(columns);
  return map;
}

ColumnMap build_column_map(std::span<const std::string> names,
                           std::span<const std::uint8_t> collations) {
  ColumnMap map;
  map.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    map.add(names[i], i < collations.size() ? collations[i] : kNoCollationByte);
  }
  return map;
}

const ColumnMap& empty_column_map() {
  // Initialised on first use, which C++ makes thread-safe, and const afterwards.
  static const ColumnMap map;
  return map;
}

}  // namespace keldorn::sql
