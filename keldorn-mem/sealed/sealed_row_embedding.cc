/*
 * Decrypts the embedding of one atom row that the caller has already selected, finding the wrapped
 * key through the slot and generation columns and opening the blob with it.
 */
#include "keldorn-mem/sealed/sealed_row_embedding.h"

#include <string>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_atoms.h"

namespace keldorn::mem {

MemoryResult<std::vector<float>> sealed_row_embedding(Database& database, const Region& region,
                                                      std::string_view name, std::int64_t atom_id,
                                                      std::span<const sql::Value> columns) {
  ASSIGN_OR_RETURN(auto wrapped, check_atom_key_binding(database, atom_id, columns[1], columns[2]));
  // The key is tested before the blob column is decoded, so an atom without a live key is reported
  // as not live whatever that column holds.
  if (!wrapped) return std::unexpected(MemoryError::atom_not_live(atom_id, std::string(name)));
  ASSIGN_OR_RETURN(auto sealed, expect_blob(columns[0]));
  return open_sealed_embedding(region.region_keys->atom_wrap_key.span(), *wrapped,
                               static_cast<std::uint64_t>(atom_id), sealed);
}

}  // namespace keldorn::mem
