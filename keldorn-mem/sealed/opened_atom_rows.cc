/*
 * Turns one sealed row into a hit whose content is wiped on every early return. open_atom_row
 * moves the opened text and payload into a ProtectedHit, then filters, charges and fills in the
 * plain columns; charge_opened_atom does the charging and clears the content itself when the
 * budget refuses.
 */
#include "keldorn-mem/sealed/opened_atom_rows.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/json_containment.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_atom_reads.h"
#include "keldorn-mem/sealed/sealed_atoms.h"

namespace keldorn::mem {

MemoryResult<std::optional<ProtectedHit>> open_atom_row(const Region& region,
                                                        std::span<const sql::Value> row,
                                                        std::span<const std::uint8_t, 40> key,
                                                        const SealedRowRead& read) {
  ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
  ASSIGN_OR_RETURN(auto sealed, expect_blob(row[2]));
  // The row's id goes into the opening along with both keys, so it has to be read first.
  auto opened = open_sealed_atom(region.region_keys->atom_wrap_key.span(), key,
                                 static_cast<std::uint64_t>(id), sealed);
  if (!opened) {
    if (read.unopened == UnopenedSeal::Fails) return std::unexpected(std::move(opened.error()));
    report_unreadable_atom(region.region_id, id);
    return std::nullopt;
  }
  RecallHit hit;
  hit.id = id;
  hit.text = std::move(opened->text);
  hit.payload = std::move(opened->payload);
  ProtectedHit atom(std::move(hit));
  RecallHit& content = atom.content();
  // Filtering before the charge keeps refused atoms from using up the request's engine budget.
  if (read.payload_filter != nullptr && !json_contains(content.payload, *read.payload_filter)) {
    return std::nullopt;
  }
  ASSIGN_OR_RETURN(auto kind, expect_text(row[1]));
  content.kind = std::move(kind);
  TRY(charge_opened_atom(content.kind.size(), content.text, content.payload));
  // The numbers start at column 3, score, right after id, kind and sealed.
  ASSIGN_OR_RETURN(auto numbers, stored_atom_numbers(row, 3));
  numbers.copy_to(content);
  return std::optional<ProtectedHit>(std::move(atom));
}

MemoryResult<void> charge_opened_atom(std::uint64_t kind_len, std::string& text,
                                      sql::JsonTree& payload) {
  // The text counts by its size, not its capacity, although a refusal wipes the whole capacity.
  auto charged = charge_read_item(ReadBudgetKind::Engine, kind_len, text.size(), payload);
  if (!charged) {
    wipe_string(text);
    wipe_json(payload);
  }
  return charged;
}

}  // namespace keldorn::mem
