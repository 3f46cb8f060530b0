/*
 * Builds the in-memory index entry of an encrypted region and decides how long it may serve.
 * build_sealed_ann_entry splits each opened row in two: the embedding goes to the index builder,
 * the rest into the cached rows, both under the same id. valid_for later compares the entry's
 * stamps and its highest indexed id with the table's present state.
 */
#include "keldorn-mem/sealed/sealed_ann_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"

namespace keldorn::mem {

CachedSealedRow::~CachedSealedRow() {
  wipe_string(kind);
  wipe_string(text);
  wipe_json(payload);
}

namespace {

std::atomic<std::uint64_t> next_entry_serial{1};

}  // namespace

// The atomic counter gives entries built on different threads distinct serials.
SealedAnnEntry::SealedAnnEntry() : serial(next_entry_serial.fetch_add(1)) {}

bool SealedAnnEntry::valid_for(std::uint64_t write_generation, const AtomsTableIdentity& now_table,
                               std::int64_t high_water) const {
  if (write_stamp != write_generation || !(table == now_table)) return false;
  const std::uint64_t covered_max = index.max_row_id;
  const std::uint64_t high = high_water > 0 ? static_cast<std::uint64_t>(high_water) : 0;
  const std::uint64_t growth = high > covered_max ? high - covered_max : 0;
  // Growth is a distance between ids, so gaps in the ids count as well. With 1000 points and a
  // highest id of 1000, a high water of 1250 passes (250 <= 250) and 1251 does not; from 8192
  // points on, the fixed limit of 2048 is the tighter one.
  return growth <= kSealedGrowthLimit && growth <= index.point_count() / 4;
}

double sum_of_squares(std::span<const float> values) {
  double sum = 0.0;
  for (const float x : values) sum += static_cast<double>(x) * static_cast<double>(x);
  return sum;
}

std::uint64_t sealed_row_charge(const SealedAtomRow& row) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Testing a against kMax - b before adding avoids the wrap, which would turn a huge row into a
  // small charge.
  auto add = [](std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; };
  return add(add(estimate_json_bytes(row.payload, kMax), row.kind.size()), row.text.size());
}

CachedSealedRow cached_sealed_row(SealedAtomRow&& row, std::uint64_t charged_size) {
  CachedSealedRow cached;
  cached.charged_size = charged_size;
  cached.kind = std::move(row.kind);
  cached.text = std::move(row.text);
  cached.payload = std::move(row.payload);
  copy_atom_numbers(cached, row);
  cached.key = row.key;
  return cached;
}

std::uint8_t lorix_metric(EmbeddingMetric metric) {
  switch (metric) {
    case EmbeddingMetric::L2:
      return 0;
    case EmbeddingMetric::InnerProduct:
      return 1;
    case EmbeddingMetric::Cosine:
      break;
  }
  return 2;
}

MemoryResult<std::optional<std::unique_ptr<SealedAnnEntry>>> build_sealed_ann_entry(
    std::vector<SealedAtomRow> rows, EmbeddingMetric metric, std::uint16_t dim,
    std::uint64_t (*charged_size)(const SealedAtomRow&), CancelFlag flag) {
  using Built = std::optional<std::unique_ptr<SealedAnnEntry>>;
  if (rows.empty()) return Built();
  auto entry = std::make_unique<SealedAnnEntry>();
  entry->rows.reserve(rows.size());
  entry->covered_ids.reserve(rows.size());
  std::vector<vector::AnnRow> build_rows;
  build_rows.reserve(rows.size());
  for (SealedAtomRow& row : rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    // The size before the insert is the new code, so kinds a, b, a get 0, 1, 0; a known kind keeps
    // its code.
    const auto [code, inserted] =
        entry->kinds.try_emplace(row.kind, static_cast<std::uint32_t>(entry->kinds.size()));
    // Cosine distance is undefined for an all-zero vector, so the id is remembered for the search
    // to report no distance. This must look at the embedding before it is moved out below.
    if (metric == EmbeddingMetric::Cosine && std::all_of(row.embedding.begin(), row.embedding.end(),
                                                         [](float x) { return x == 0.0f; })) {
      entry->zero_vector_ids.insert(row.id);
    }
    vector::AnnRow built;
    built.vector = std::move(row.embedding);
    // Computed before the row's kind, text and payload are moved away; the embedding is already
    // gone, so a charge function cannot count it.
    const std::uint64_t charge = charged_size(row);
    entry->rows.emplace(row.id, cached_sealed_row(std::move(row), charge));
    entry->covered_ids.insert(row.id);
    // The id is still readable after the move, because cached_sealed_row takes only the kind, text
    // and payload out of the row.
    built.row_id = static_cast<std::uint64_t>(row.id);
    built.attrs = {code->second};
    build_rows.push_back(std::move(built));
  }
  rows.clear();
  auto index = vector::build_ann_index(std::move(build_rows), 1, lorix_metric(metric), dim);
  if (!index) {
    return std::unexpected(
        MemoryError::text(fmt::format("sealed ANN index build: {}", index.error().display())));
  }
  // The flag is not passed to the index build, so a cancellation during it is noticed only here
  // and the finished index is dropped.
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  entry->index = std::move(*index);
  return Built(std::move(entry));
}

}  // namespace keldorn::mem
