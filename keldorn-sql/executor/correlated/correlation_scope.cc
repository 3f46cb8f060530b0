/*
 * Lays the sources of an outer row end to end and resolves column names to positions in that row.
 * add_scope_source gives each new source the current width as its base, so sources must be added
 * in the order their columns occupy the row. The two lookups return base plus column index, an
 * empty optional when the scope does not know the name, or an error when the name is ambiguous or
 * its qualified column is missing.
 */
#include "keldorn-sql/executor/correlated/correlation_scope.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql {
using base::ascii_lower;
namespace {

// Folds each name before comparing, so an alias that differs from the table name only in case is
// stored once.
void add_names(CorrelationSource& source, std::vector<std::string> names) {
  for (std::string& name : names) {
    if (name.empty()) continue;
    std::string lower = ascii_lower(name);
    bool seen = false;
    for (const std::string& n : source.names) seen = seen || n == lower;
    if (!seen) source.names.push_back(std::move(lower));
  }
}

}  // namespace

std::size_t CorrelationScope::width() const {
  // The last source ends the row: with 3 columns at base 0 and 2 at base 3, the width is 5, which
  // becomes the next source's base.
  return sources.empty() ? 0 : sources.back().base + sources.back().columns.size();
}

void add_scope_source(CorrelationScope& scope, std::vector<std::string> names,
                      std::span<const ColumnSchema> columns) {
  CorrelationSource source;
  source.base = scope.width();
  add_names(source, std::move(names));
  for (const ColumnSchema& c : columns) {
    source.columns.push_back({ascii_lower(c.name), static_cast<std::uint8_t>(c.collation)});
  }
  scope.sources.push_back(std::move(source));
}

void add_scope_source(CorrelationScope& scope, std::vector<std::string> names,
                      std::span<const std::string> columns,
                      std::span<const std::uint8_t> collations) {
  CorrelationSource source;
  source.base = scope.width();
  add_names(source, std::move(names));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Collations may be fewer than the columns; a column without one gets 0, and so does a column
    // marked 255.
    const std::uint8_t collation = i < collations.size() ? collations[i] : 0;
    source.columns.push_back(
        {ascii_lower(columns[i]), collation == 255 ? std::uint8_t{0} : collation});
  }
  scope.sources.push_back(std::move(source));
}

CorrelationScope scope_for_source(std::string_view name, std::optional<std::string_view> alias,
                                  std::span<const ColumnSchema> columns) {
  CorrelationScope scope;
  std::vector<std::string> names{std::string(name)};
  if (alias) names.emplace_back(*alias);
  add_scope_source(scope, std::move(names), columns);
  return scope;
}

SqlResult<std::optional<OuterColumn>> find_outer_column(const CorrelationScope& scope,
                                                        std::string_view name) {
  for (std::size_t s = 0; s < scope.sources.size(); ++s) {
    const CorrelationSource& source = scope.sources[s];
    for (std::size_t i = 0; i < source.columns.size(); ++i) {
      if (!base::ascii_iequals(source.columns[i].name, name)) continue;
      // Looking at later sources is enough, since an earlier match would already have returned. A
      // name repeated within one source is not ambiguous: its first column wins.
      for (std::size_t later = s + 1; later < scope.sources.size(); ++later) {
        for (const CorrelationColumn& c : scope.sources[later].columns) {
          if (base::ascii_iequals(c.name, name)) {
            return std::unexpected(SqlError::ambiguous_column(std::string(name)));
          }
        }
      }
      return OuterColumn{source.base + i, source.columns[i].collation};
    }
  }
  // Finding nothing is not an error here; the empty result leaves that decision to the caller.
  return std::optional<OuterColumn>();
}

SqlResult<std::optional<OuterColumn>> find_outer_qualified_column(const CorrelationScope& scope,
                                                                  std::string_view qualifier,
                                                                  std::string_view name) {
  for (const CorrelationSource& source : scope.sources) {
    bool named = false;
    for (const std::string& n : source.names) named = named || base::ascii_iequals(n, qualifier);
    if (!named) continue;
    for (std::size_t i = 0; i < source.columns.size(); ++i) {
      if (base::ascii_iequals(source.columns[i].name, name)) {
        return OuterColumn{source.base + i, source.columns[i].collation};
      }
    }
    // The first source answering to the qualifier settles the lookup, so a column it lacks is an
    // error even if a later source with the same name has it.
    return std::unexpected(SqlError::column_not_found(fmt::format("{}.{}", qualifier, name)));
  }
  return std::optional<OuterColumn>();
}

}  // namespace keldorn::sql
