// What the comparison tests share over a PostgreSQL cluster: numbered one-value SELECTs
// run in one script and read back per number, a select-list wrapping that carries any
// text (line feeds and bars included) through psql's row layout as hex, and the test
// of two JSON values being the same value (members by key, numbers by a rule the
// caller gives). A number psql printed no row for is missing from the answers.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/tests/postgres_cluster.h"

namespace keldorn::testing {

// Runs `preamble`, then "SELECT i, <items[i]>;" for every i, and gives each number's
// field as printed.
std::expected<std::map<std::size_t, std::string>, std::string> run_numbered_selects(
    const PostgresCluster& cluster, std::span<const std::string> items,
    std::string_view preamble = {});

// The select-list text of `expr`'s value as text, NULL as "<null>", hex-encoded; and
// the text back from the hex.
std::string hex_text_of(std::string_view expr);
std::string unhex(std::string_view hex);

using SameJsonNumber = bool (*)(const std::string& a, const std::string& b);

bool same_json(const sql::JsonTree& a, const sql::JsonTree& b, SameJsonNumber same_number);

}  // namespace keldorn::testing
