/*
 * Replaces an atom's payload only if its normalised text differs from the stored text, with the
 * select, the comparison and the rewrite in one transaction. The result tells the caller whether a
 * rewrite took place.
 */
#include "keldorn-mem/plaintext/plaintext_payload_update.h"

#include <fmt/format.h>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/mutable_atom_row.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<bool> update_plaintext_payload(sql::Connection& conn, const Region& region,
                                            std::string_view name, std::int64_t atom_id,
                                            const std::string& payload_text, std::int64_t now,
                                            CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return run_in_transaction(conn, [&]() -> MemoryResult<bool> {
    // The payload is selected as text, the same form the new payload is brought to below, so the
    // two compare as plain strings.
    ASSIGN_OR_RETURN(auto rows,
                     select_mutable_atom(conn, region, "CAST(payload AS TEXT)", atom_id, now));
    if (rows.rows.empty()) {
      return std::unexpected(MemoryError::atom_not_mutable(atom_id, std::string(name)));
    }
    ASSIGN_OR_RETURN(auto stored_text, expect_text(rows.rows.front()[0]));
    // The parsed tree serves only as a check: a stored payload that is not valid JSON is an error
    // here, even when the new payload would replace it.
    auto stored = read_engine_json(stored_text);
    if (!stored) {
      return std::unexpected(MemoryError::text(
          fmt::format("atom {} payload is invalid JSON: {}", atom_id, stored.error())));
    }
    // Compared as the column would hold the new payload: the same JSONB normalisation
    // applied to both, so a number written another way but stored alike is no change.
    const sql::Value text = sql::Value::text(payload_text);
    // The inner cast gives the column's form and the outer one turns it back to text; the query
    // reads no table and yields one row.
    auto normalised = conn.query("SELECT CAST(CAST($1 AS JSONB) AS TEXT)", {&text, 1});
    if (!normalised) return std::unexpected(from_sql_error(std::move(normalised.error())));
    ASSIGN_OR_RETURN(auto new_text, expect_text(normalised->rows.front()[0]));
    if (new_text == stored_text) return false;
    // The value bound here is the caller's original text, not new_text; the cast in the expression
    // normalises it again on the way into the column.
    TRY(rewrite_mutable_atom(conn, region, name, atom_id, "payload", "CAST($1 AS JSONB)", text,
                             now));
    return true;
  });
}

}  // namespace keldorn::mem
