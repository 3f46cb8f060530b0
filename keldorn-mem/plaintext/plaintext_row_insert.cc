/*
 * Prepares the parameters of all rows first and then stores them with one insert_each call. Vector
 * and text bytes are copied into one shared buffer, and each row's values refer to their slices of
 * it. Each atom takes the vector at its own index, so there must be at least as many vectors as
 * atoms.
 */
#include "keldorn-mem/plaintext/plaintext_row_insert.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_row_times.h"
#include "keldorn-mem/engine/batch_runs.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/records/compact_json_text.h"
#include "keldorn-sql/types/shared_bytes.h"

namespace keldorn::mem {

MemoryResult<void> insert_plaintext_rows(sql::Connection& conn, const Region& region,
                                         std::span<const AtomInput> atoms,
                                         std::span<const std::vector<float>> vectors,
                                         std::int64_t first_id, CancelFlag flag) {
  // The eleven placeholders follow the order of the value array filled below; access_count starts
  // at a literal 0 and accessed_at comes from the database clock.
  const std::string insert = fmt::format(
      "INSERT INTO {} (id, region_id, kind, embedding, payload, text_content, score, confidence, "
      "access_count, immutable, created_at, accessed_at, expires_at) VALUES ($1, $2, $3, $4, "
      "$5, $6, $7, $8, 0, $9, $10, CURRENT_TIMESTAMP, $11)",
      region.atoms_table);
  // The rows' vectors, then their texts, end to end in one buffer their values share: a
  // thousand rows would otherwise take two heap blocks each and give them back after the
  // insert, on the writing thread, under the lock of the heap the batch helpers take too.
  std::size_t vector_bytes = 0;
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    vector_bytes += vectors[i].size() * sizeof(float);
    text_bytes += atoms[i].text.size();
  }
  // Vectors come first so that the floats start at the buffer's beginning, while texts can start
  // at any byte. Two atoms with three four-byte floats each and texts of 5 and 2 bytes need 24 + 7
  // = 31 bytes, with the texts starting at offset 24.
  sql::SharedBytes shared(vector_bytes + text_bytes);
  auto* next_vector = reinterpret_cast<float*>(shared.bytes().data());
  char* next_text = reinterpret_cast<char*>(shared.bytes().data() + vector_bytes);
  // Sized once and never grown, because param_sets keeps spans into these arrays and a
  // reallocation would leave them dangling.
  std::vector<std::array<sql::Value, 11>> rows(atoms.size());
  std::vector<std::span<const sql::Value>> param_sets;
  param_sets.reserve(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    // A cancellation here returns before insert_each, so no row of the batch has been sent.
    TRY(check_cancelled(flag));
    const AtomInput& atom = atoms[i];
    const CompactJsonText payload(atom.payload);
    // The slice is taken at the cursor before the copy moves it on; the text below does the same.
    const std::span<const float> vector(next_vector, vectors[i].size());
    next_vector = std::copy(vectors[i].begin(), vectors[i].end(), next_vector);
    const std::string_view text(next_text, atom.text.size());
    next_text = std::copy(atom.text.begin(), atom.text.end(), next_text);
    // Ids follow the atom index: a first_id of 100 gives 100, 101, 102.
    rows[i] = {sql::Value::integer(first_id + static_cast<std::int64_t>(i)),
               sql::Value::integer(region.region_id),
               sql::Value::text(atom.kind),
               shared.vector(vector),
               sql::Value::text(payload.view()),
               shared.text(text),
               sql::Value::real(atom.importance),
               sql::Value::real(atom.confidence),
               sql::Value::integer(atom.immutable ? 1 : 0),
               created_value(atom),
               expires_value(atom)};
    param_sets.emplace_back(rows[i]);
  }
  TRY(insert_each(conn, insert, param_sets));
  return {};
}

}  // namespace keldorn::mem
