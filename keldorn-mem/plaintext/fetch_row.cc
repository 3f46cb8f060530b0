/*
 * Decodes one nine-column row into a hit through a shared routine; the two public overloads differ
 * only in passing it a filter pointer or null. Columns are taken out of order: kind and payload
 * first, so that the filter can drop a row early, then text, the budget charge, the id and the
 * numbers.
 */
#include "keldorn-mem/plaintext/fetch_row.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/json_containment.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

MemoryResult<std::optional<ProtectedHit>> decode_row(std::span<const sql::Value> row,
                                                     const sql::JsonTree* filter) {
  if (row.size() < 9) return std::unexpected(MemoryError::text("unexpected fetch row shape"));
  ASSIGN_OR_RETURN(auto kind, expect_text(row[1]));
  // From here the hit holds content: its wrapper wipes it on every way out.
  ProtectedHit wrapped{RecallHit{}};
  RecallHit& content = wrapped.content();
  content.kind = std::move(kind);
  ASSIGN_OR_RETURN(auto payload, stored_payload_json(row[2]));
  content.payload = std::move(payload);
  // A mismatch is an empty optional, not an error, so a bad text, id or number column in a
  // rejected row goes unreported.
  if (filter != nullptr && !json_contains(content.payload, *filter)) return std::nullopt;
  ASSIGN_OR_RETURN(auto text, stored_text(row[3]));
  content.text = std::move(text);
  TRY(charge_read_item(ReadBudgetKind::Engine, content.kind.size(), content.text.size(),
                       content.payload));
  ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
  content.id = id;
  ASSIGN_OR_RETURN(auto numbers, stored_atom_numbers(row, 4));
  numbers.copy_to(content);
  return std::optional<ProtectedHit>(std::move(wrapped));
}

}  // namespace

MemoryResult<ProtectedHit> decode_fetch_row(std::span<const sql::Value> row) {
  ASSIGN_OR_RETURN(auto hit, decode_row(row, nullptr));
  // The dereference relies on the null filter: the only return of an empty optional needs a filter
  // that failed to match.
  return std::move(*hit);
}

MemoryResult<std::optional<ProtectedHit>> decode_fetch_row(std::span<const sql::Value> row,
                                                           const sql::JsonTree& filter) {
  return decode_row(row, &filter);
}

}  // namespace keldorn::mem
