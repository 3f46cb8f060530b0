#include "keldorn-mem/plaintext/fetch_row.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"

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
  ASSIGN_OR_RETURN(auto importance, stored_f32(row[4]));
  content.importance = importance;
  ASSIGN_OR_RETURN(auto confidence, stored_f32(row[5]));
  content.confidence = confidence;
  ASSIGN_OR_RETURN(auto created, stored_timestamp(row[7]));
  content.created_at = created;
  ASSIGN_OR_RETURN(auto expires, stored_optional_timestamp(row[8]));
  content.expires_at = expires;
  ASSIGN_OR_RETURN(auto immutable, stored_flag(row[6]));
  content.immutable = immutable;
  return wrapped;
}

MemoryResult<void> charge_opened_atom(std::uint64_t kind_len, std::string& text,
                                      sql::JsonTree& payload) {
  auto charged = charge_read_item(ReadBudgetKind::Engine, kind_len, text.size(), payload);
  if (!charged) {
    wipe_string(text);
    wipe_json(payload);
  }
  return charged;
}

}  // namespace keldorn::mem
