/*
 * Fills the caller's map with decrypted vectors for a list of atom ids. Rows arrive in chunks;
 * each chunk's wrapped keys are fetched in one call, then each row is opened, measured, charged
 * and checked before its vector enters the map. A missing key or a seal that will not open costs
 * only that atom, while other failures end the read. Vectors inserted before such a failure are
 * not taken out again, so an error can leave the map partly filled.
 */
#include "keldorn-mem/sealed/sealed_hit_embeddings.h"

#include <fmt/format.h>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/unexpired_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/region_embedding_check.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_atom_reads.h"
#include "keldorn-mem/sealed/sealed_atoms.h"

namespace keldorn::mem {

MemoryResult<void> read_sealed_embeddings(MemoryEngine& engine, std::string_view name,
                                          const Region& region, std::span<const std::int64_t> ids,
                                          EmbeddingMap& map, CancelFlag flag) {
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Span));
  // The work sits in a lambda so that its early returns land in settle below, which gets the
  // result on failure as well as success.
  auto read = [&]() -> MemoryResult<void> {
    // Each chunk's query materialises under a read scope of its own, so one MMR read
    // stays bounded even under a larger request budget.
    auto run = [](sql::Connection& conn, std::string_view text,
                  std::span<const sql::Value> params) {
      return query_in_nested_read_scope(conn, text, params, kSealedEmbeddingReadCaps);
    };
    return read_unexpired_rows_through(
        stage.connection(), region, "id, sealed, key_slot, key_gen", ids, flag, run,
        [&](const std::vector<sql::Row>& rows) -> MemoryResult<void> {
          // 0, 2 and 3 are the positions of id, key_slot and key_gen in the column list above; a
          // change to that list must change them and the row[0] and row[1] reads.
          ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(engine.database(), rows, 0, 2, 3));
          for (std::size_t i = 0; i < rows.size() && i < keys.size(); ++i) {
            if (cancel_requested(flag)) return std::unexpected(interrupted_error());
            const sql::Row& row = rows[i];
            ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
            if (!keys[i]) continue;
            ASSIGN_OR_RETURN(auto sealed, expect_blob(row[1]));
            // The blob is charged before it is opened and the floats again afterwards: a vector of
            // 768 four-byte floats adds 3072 bytes to its blob's size.
            TRY(charge_read_bytes(ReadBudgetKind::Engine, sealed.size()));
            auto opened = open_sealed_embedding(region.region_keys->atom_wrap_key.span(), *keys[i],
                                                static_cast<std::uint64_t>(id), sealed);
            if (!opened) {
              report_unreadable_atom(region.region_id, id);
              continue;
            }
            if (opened->size() != region.dim) {
              const std::size_t dim = opened->size();
              wipe_embedding(*opened);
              return std::unexpected(MemoryError::text(
                  fmt::format("stored embedding for atom {} has dim {} != region dim {}", id, dim,
                              region.dim)));
            }
            // Until the insert this loop owns the plaintext vector, so every error return wipes it
            // first.
            if (auto charged =
                    charge_read_bytes(ReadBudgetKind::Engine, opened->size() * sizeof(float));
                !charged) {
              wipe_embedding(*opened);
              return std::unexpected(std::move(charged.error()));
            }
            if (auto checked = check_region_embedding(name, region.dim, *opened, "stored");
                !checked) {
              wipe_embedding(*opened);
              return std::unexpected(std::move(checked.error()));
            }
            map.insert(id, std::move(*opened));
          }
          return {};
        });
  };
  return stage.settle(read());
}

}  // namespace keldorn::mem
