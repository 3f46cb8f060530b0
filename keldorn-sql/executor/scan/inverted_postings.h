// The primary keys an inverted index holds under every one of a list of terms: each
// term's posting list read in byte order (term bytes, 0x1F, primary-key bytes), the
// lists intersected shortest first. A term without postings, or an empty
// intersection, ends the search at once with no keys; later terms are not read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/planner/scan_plan.h"

namespace keldorn::sql {

// Ascending primary-key bytes.
SqlResult<std::vector<std::vector<std::uint8_t>>> intersect_postings(
    const TableReader& from, std::string_view tree,
    std::span<const std::vector<std::uint8_t>> terms);

// The primary keys, ascending, of the rows an inverted search finds: those holding
// every term, or for a phrase those whose postings hold it.
SqlResult<std::vector<std::vector<std::uint8_t>>> inverted_scan_keys(
    const TableReader& from, const TableSchema& table, const ScanPlan::InvertedScan& plan);

}  // namespace keldorn::sql
