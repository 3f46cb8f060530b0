/*
 * Resolves a configuration name through an ASCII lower-cased copy; only English also answers to
 * its pg_catalog form, so "pg_catalog.simple" is refused as unknown.
 */
#include "keldorn-sql/fts/text_search_config.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

SqlResult<TextSearchConfig> resolve_text_search_config(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  if (lower == "english" || lower == "pg_catalog.english") return TextSearchConfig::English;
  if (lower == "simple") return TextSearchConfig::Simple;
  return std::unexpected(
      SqlError::unsupported(fmt::format("unknown text search configuration: {}", lower)));
}

}  // namespace keldorn::sql
