// Text-search configuration names: "english" and "pg_catalog.english" name the English
// configuration (stop words and stemming), "simple" the simple one, compared after
// ASCII lower-casing; any other name is refused with the lower-cased name.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

enum class TextSearchConfig : std::uint8_t { Simple = 0, English = 1 };

SqlResult<TextSearchConfig> resolve_text_search_config(std::string_view name);

}  // namespace keldorn::sql
