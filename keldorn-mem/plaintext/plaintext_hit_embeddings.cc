/*
 * Opens a pinned stage on the region, reads the id and embedding of the listed atoms through it,
 * and copies each vector into the caller's map. The work sits in a local function whose result is
 * handed to the stage to settle. A failure part way can leave vectors of earlier rows in the map.
 */
#include "keldorn-mem/plaintext/plaintext_hit_embeddings.h"

#include <fmt/format.h>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/unexpired_rows.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/region_embedding_check.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

MemoryResult<void> read_plaintext_embeddings(MemoryEngine& engine, std::string_view name,
                                             const Region& region,
                                             std::span<const std::int64_t> ids, EmbeddingMap& map,
                                             CancelFlag flag) {
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Pinned));
  // Errors inside return from this function only, so a failed read still reaches stage.settle
  // below instead of leaving the stage unsettled.
  auto read = [&]() -> MemoryResult<void> {
    // Each chunk's query materialises under a read scope of its own, so one MMR read
    // stays bounded even under a larger request budget.
    auto run = [](sql::Connection& conn, std::string_view text,
                  std::span<const sql::Value> params) {
      return query_in_nested_read_scope(conn, text, params, kPlaintextEmbeddingReadCaps);
    };
    return read_unexpired_rows_through(
        stage.connection(), region, "id, embedding", ids, flag, run,
        [&](const std::vector<sql::Row>& rows) -> MemoryResult<void> {
          for (const sql::Row& row : rows) {
            if (cancel_requested(flag)) return std::unexpected(interrupted_error());
            // The id is read before the vector so that the error for a value of another type can
            // name the atom.
            ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
            if (row[1].tag() != sql::ValueTag::Vector) {
              return std::unexpected(
                  MemoryError::text(fmt::format("stored embedding for atom {} is not a vector: {}",
                                                id, sql::value_excerpt(row[1]))));
            }
            const std::span<const float> stored = row[1].as_vector();
            // The check and the charge both come before the copy, so a vector that fails the check
            // or exceeds the budget never enters the map. With four-byte floats, 384 dimensions
            // charge 1536 bytes.
            TRY(check_region_embedding(name, region.dim, stored, "stored"));
            TRY(charge_read_bytes(ReadBudgetKind::Engine, stored.size() * sizeof(float)));
            map.insert(id, std::vector<float>(stored.begin(), stored.end()));
          }
          return {};
        });
  };
  return stage.settle(read());
}

}  // namespace keldorn::mem
