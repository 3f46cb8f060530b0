#include "keldorn-mem/plaintext/fetch_row.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<ProtectedHit> decode_fetch_row(std::span<const sql::Value> row) {
  if (row.size() < 9) return std::unexpected(MemoryError::text("unexpected fetch row shape"));
  ASSIGN_OR_RETURN(auto kind, expect_text(row[1]));
  // From here the hit holds content: its wrapper wipes it on every way out.
  ProtectedHit wrapped{RecallHit{}};
  RecallHit& content = wrapped.content();
  content.kind = std::move(kind);
  ASSIGN_OR_RETURN(auto payload, stored_payload_json(row[2]));
  content.payload = std::move(payload);
  ASSIGN_OR_RETURN(auto text, stored_text(row[3]));
  content.text = std::move(text);
  TRY(charge_read_item(ReadBudgetKind::Engine, content.kind.size(), content.text.size(),
                       content.payload));
  ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
  content.id = id;
  ASSIGN_OR_RETURN(auto numbers, stored_atom_numbers(row, 4));
  numbers.copy_to(content);
  return wrapped;
}

}  // namespace keldorn::mem
