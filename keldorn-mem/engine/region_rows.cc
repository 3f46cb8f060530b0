/*
 * Stored rows of memory_regions are decoded here with every value range-checked, and handles are
 * checked against them. lookup_region finds a handle by name, and revalidate_region then confirms
 * on the caller's connection that the row, its metadata and its key slot still match that handle.
 * The error kind carries the decision: only RegionNotFound makes the two functions at the end
 * remove the registry entry, so other failures leave it attached.
 */
#include "keldorn-mem/engine/region_rows.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "keldorn-base/ascii.h"
#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_metadata.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

namespace {

// The column order is fixed by decode_region_row, which reads the values by position.
constexpr std::string_view kSelectRegionByName =
    "SELECT id, embedding_dim, embedding_metric, model_id, encrypted, rsk_slot, rsk_gen FROM "
    "memory_regions WHERE name = $1";

// NULL gives an empty slot, not an error. Anything above 4294967295 is refused, because narrowing
// 4294967296 would silently point at slot 0.
MemoryResult<std::optional<std::uint32_t>> decode_rsk_slot(const sql::Value& value) {
  if (value.is_null()) return std::optional<std::uint32_t>{};
  if (value.tag() == sql::ValueTag::Integer) {
    std::int64_t slot = value.as_integer();
    if (slot < 0 || slot > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return std::unexpected(MemoryError::text("rsk_slot out of range"));
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(slot));
  }
  return std::unexpected(MemoryError::text(
      fmt::format("expected integer rsk_slot, got {}", sql::value_excerpt(value))));
}

// Negative generations are refused here, which lets check_region_row cast the value to unsigned
// when it compares it with the key slot.
MemoryResult<std::optional<std::int64_t>> decode_rsk_gen(const sql::Value& value) {
  if (value.is_null()) return std::optional<std::int64_t>{};
  if (value.tag() == sql::ValueTag::Integer) {
    if (value.as_integer() < 0) {
      return std::unexpected(MemoryError::text("key generation out of range"));
    }
    return std::optional<std::int64_t>(value.as_integer());
  }
  return std::unexpected(MemoryError::text(
      fmt::format("expected integer key generation, got {}", sql::value_excerpt(value))));
}

MemoryResult<std::uint16_t> decode_dim(const sql::Value& value) {
  ASSIGN_OR_RETURN(auto dim, expect_integer(value));
  // The unsigned cast lets one comparison refuse both ends: -1 becomes 18446744073709551615 and
  // fails just as 65536 does. Zero passes.
  if (static_cast<std::uint64_t>(dim) > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(MemoryError::text("stored embedding_dim out of range"));
  }
  return static_cast<std::uint16_t>(dim);
}

MemoryResult<EmbeddingMetric> decode_metric(const sql::Value& value) {
  ASSIGN_OR_RETURN(auto word, expect_text_view(value));
  return parse_stored_metric(word);
}

}  // namespace

// Lowers ASCII letters only, so "Notes" and "notes" are one region, while names differing in the
// case of other letters stay apart.
std::string fold_region_name(std::string_view name) {
  return base::ascii_lower(name);
}

MemoryResult<bool> stored_encrypted_flag(const sql::Value& value) {
  return stored_flag(value, "encrypted");
}

MemoryResult<RegionRow> decode_region_row(std::span<const sql::Value> values) {
  // Guards the fixed positions read below; extra columns are ignored.
  if (values.size() < 7) {
    return std::unexpected(
        MemoryError::text(fmt::format("region row has {} columns, expected 7", values.size())));
  }
  RegionRow row;
  ASSIGN_OR_RETURN(auto id, expect_integer(values[0]));
  if (id < 0) {
    return std::unexpected(
        MemoryError::text(fmt::format("stored region id {} is out of range", id)));
  }
  row.id = id;
  ASSIGN_OR_RETURN(row.dim, decode_dim(values[1]));
  ASSIGN_OR_RETURN(row.metric, decode_metric(values[2]));
  ASSIGN_OR_RETURN(row.model_id, expect_text(values[3]));
  ASSIGN_OR_RETURN(row.encrypted, stored_encrypted_flag(values[4]));
  ASSIGN_OR_RETURN(row.rsk_slot, decode_rsk_slot(values[5]));
  ASSIGN_OR_RETURN(row.rsk_gen, decode_rsk_gen(values[6]));
  return row;
}

// An absent row is a successful empty result, which lets create_or_attach tell "create it" from a
// failed query. The name is matched as given, so callers fold it first.
MemoryResult<std::optional<RegionRow>> find_region(sql::Connection& conn, std::string_view name) {
  std::array<sql::Value, 1> params{sql::Value::text(name)};
  auto rows = conn.query(kSelectRegionByName, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  if (rows->rows.empty()) return std::optional<RegionRow>{};
  ASSIGN_OR_RETURN(auto row, decode_region_row(rows->rows.front()));
  return std::optional<RegionRow>(std::move(row));
}

// A registered region is answered without SQL. Otherwise the row is read only to choose the error:
// an existing row gives region_not_attached, no row gives region_not_found. The name is not folded
// here, and entries are kept under folded names.
MemoryResult<Region> lookup_region(MemoryEngine& engine, std::string_view name) {
  if (auto region = engine.regions().region_handle(name)) return std::move(*region);
  bool row_exists = false;
  {
    ASSIGN_OR_RETURN(auto conn, engine.open_connection());
    ASSIGN_OR_RETURN(auto row, find_region(*conn, name));
    row_exists = row.has_value();
    conn.reset();
  }
  // Asked again because another thread may have attached the region while the row was being read.
  if (auto region = engine.regions().region_handle(name)) return std::move(*region);
  if (row_exists) return std::unexpected(MemoryError::region_not_attached(std::string(name)));
  return std::unexpected(MemoryError::region_not_found(std::string(name)));
}

// The row is looked up by the handle's id, not by name, so a region recreated under the same name
// with a new id does not pass for the old one.
MemoryResult<void> revalidate_region(MemoryEngine& engine, sql::Connection& conn,
                                     const Region& region, std::string_view name) {
  // Formatted once per process. The columns must arrive in the order check_region_row reads them:
  // name, encrypted flag, key slot, key generation, dimension, metric, model id, metadata.
  static const std::string kText =
      fmt::format("SELECT {} FROM memory_regions WHERE id = $1", kRegionCheckColumns);
  std::array<sql::Value, 1> params{sql::Value::integer(region.region_id)};
  auto rows = conn.query(kText, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  if (rows->rows.empty()) {
    return std::unexpected(MemoryError::region_not_found(std::string(name)));
  }
  return check_region_row(engine, rows->rows.front(), region, name);
}

MemoryResult<void> check_region_row(MemoryEngine& engine, std::span<const sql::Value> row,
                                    const Region& region, std::string_view name) {
  auto not_found = [&] {
    return std::unexpected(MemoryError::region_not_found(std::string(name)));
  };
  if (row.size() < 8) return not_found();
  ASSIGN_OR_RETURN(auto encrypted, stored_encrypted_flag(row[1]));
  ASSIGN_OR_RETURN(auto stored_name, expect_text_view(row[0]));
  // A different name or encryption flag means the row is no longer the region this handle was made
  // for, so it counts as not found.
  if (stored_name != name || encrypted != region.encrypted()) return not_found();
  ASSIGN_OR_RETURN(auto dim, decode_dim(row[4]));
  ASSIGN_OR_RETURN(auto metric, decode_metric(row[5]));
  ASSIGN_OR_RETURN(auto model, expect_text_view(row[6]));
  // The same region with other embedding settings gets a plain text error. It is not
  // RegionNotFound, so the registry entry stays until the region is attached again.
  if (dim != region.dim || metric != region.metric || model != *region.model_id) {
    return std::unexpected(MemoryError::text(fmt::format(
        "region '{}' was re-embedded to '{}' ({} dim) while this handle was in use; re-attach "
        "it before reading or writing again",
        name, model, dim)));
  }
  std::optional<std::string_view> metadata_text;
  if (row[7].tag() == sql::ValueTag::Text) {
    metadata_text = row[7].as_text();
  } else if (!row[7].is_null()) {
    return std::unexpected(MemoryError::text(
        fmt::format("memory region {} has unreadable metadata", region.region_id)));
  }
  ASSIGN_OR_RETURN(auto mark, parse_region_metadata(region.region_id, metadata_text));
  if (mark) {
    // In the Repair phase the row must already carry the target model, dimension and metric, so a
    // difference is reported as an inconsistency. In the Vectors phase the target may still differ
    // from the row. Either way a mark ends in an error.
    if (mark->reembed_phase == ReembedPhase::Repair &&
        (mark->reembed_to_model != model || mark->reembed_to_dim != dim ||
         mark->reembed_to_metric != metric)) {
      return std::unexpected(MemoryError::text(
          fmt::format("memory region {} has a repair mark that disagrees with its stored "
                      "provenance",
                      region.region_id)));
    }
    return std::unexpected(MemoryError::text(
        fmt::format("region '{}' stopped during re-embedding to '{}'; resume reembed_region "
                    "before using it",
                    name, mark->reembed_to_model)));
  }
  // Plaintext regions have no key slot to confirm.
  if (!encrypted) return {};
  ASSIGN_OR_RETURN(auto slot, decode_rsk_slot(row[2]));
  ASSIGN_OR_RETURN(auto generation, decode_rsk_gen(row[3]));
  if (!slot || !generation) return not_found();
  auto record = engine.database().read_region_slot(*slot);
  if (!record) {
    // Only a missing key store file counts as a lost region. Other storage errors keep their own
    // kind, so a passing read failure does not cause the entry to be retired.
    if (record.error().kind() == StorageErrorKind::Io &&
        record.error().io_kind() == platform::OsErrorKind::NotFound) {
      return not_found();
    }
    return std::unexpected(MemoryError::database(std::move(record.error())));
  }
  // A live slot alone is not enough, since it may belong to another region or a later key. If the
  // row says generation 5 and the slot holds 6, the region is not found.
  if (!record->is_live() || record->owner_id != static_cast<std::uint64_t>(region.region_id) ||
      record->generation != static_cast<std::uint64_t>(*generation)) {
    return not_found();
  }
  return {};
}

void retire_region_on_not_found(MemoryEngine& engine, std::string_view name, std::int64_t region_id,
                                MemoryErrorKind kind, DatabaseHandle& session) {
  if (kind != MemoryErrorKind::RegionNotFound) return;
  // Passing the id keeps a newer entry under the same name in place. The retired one is parked on
  // the session, because its release has to wait until the lock is gone.
  if (auto retired = engine.regions().take_region(name, region_id)) {
    ErasureWorkList items;
    items.push_back(std::move(retired));
    session.append_pending(std::move(items));
  }
}

void evict_region_on_not_found(MemoryEngine& engine, std::string_view name, std::int64_t region_id,
                               MemoryErrorKind kind) {
  if (kind != MemoryErrorKind::RegionNotFound) return;
  // The returned object is destroyed at the end of this statement, so the cached state and the
  // entry are released at once, with no session to park them on.
  engine.regions().take_region(name, region_id);
}

}  // namespace keldorn::mem
