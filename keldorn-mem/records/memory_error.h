// The one error type of the memory engine: every engine operation returns its result
// or one of these. The kinds of the layers below (SQL, storage, embedding, file I/O)
// are wrapped whole, never flattened; the engine's own kinds carry their fields. Each
// kind prints through a fixed template, and the kinds and their tags are part of the
// interface: the tool layer decides by kind which failures reach the agent. Values are
// plain data, copied or moved freely; any thread may make and read them.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "keldorn-mem/models/embedding_error.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn/storage_error.h"
#include "platform/platform_error.h"

namespace keldorn::mem {

// The tags are fixed: they are part of how the kinds are reported.
enum class MemoryErrorKind : std::uint16_t {
  Sql = 0,
  Embedding = 1,
  Database = 2,
  Io = 3,
  RegionForgotten = 4,
  RegionNotFound = 5,
  RegionNotAttached = 6,
  LinkCycle = 7,
  AtomNotLive = 8,
  AtomNotMutable = 9,
  IdempotencyConflict = 10,
  DimensionMismatch = 11,
  MetricMismatch = 12,
  ModelMismatch = 13,
  ReadLimitExceeded = 14,
  WorkLimitExceeded = 15,
  Message = 16,
};

inline constexpr std::size_t kMemoryErrorKindCount = 17;

class MemoryError {
 public:
  static MemoryError sql(sql::SqlError error) { return MemoryError(std::move(error)); }
  static MemoryError embedding(EmbeddingError error) { return MemoryError(std::move(error)); }
  static MemoryError database(StorageError error) { return MemoryError(std::move(error)); }
  static MemoryError io(platform::PlatformError error) { return MemoryError(std::move(error)); }
  static MemoryError region_forgotten(std::string region);
  static MemoryError region_not_found(std::string region);
  static MemoryError region_not_attached(std::string region);
  static MemoryError link_cycle(std::int64_t src, std::int64_t dst);
  static MemoryError atom_not_live(std::int64_t atom_id, std::string region);
  static MemoryError atom_not_mutable(std::int64_t atom_id, std::string region);
  static MemoryError idempotency_conflict(std::int64_t bound_atom_id);
  static MemoryError dimension_mismatch(std::string region, std::uint16_t stored_dim,
                                        std::uint64_t embedder_dim);
  static MemoryError metric_mismatch(std::string region, std::string stored_metric,
                                     std::string embedder_metric);
  static MemoryError model_mismatch(std::string region, std::string stored_model,
                                    std::string requested_model);
  static MemoryError read_limit_exceeded(std::uint64_t item_size, std::uint64_t per_item_limit,
                                         std::uint64_t remaining);
  // `work` is a fixed name chosen by the raising code, e.g. "graph expansion".
  static MemoryError work_limit_exceeded(std::uint64_t limit, std::string_view work);
  static MemoryError text(std::string message);

  MemoryErrorKind kind() const { return static_cast<MemoryErrorKind>(detail_.index()); }

  // The display text of the kind's template.
  std::string message() const;

  // The wrapped error of Sql, Embedding, Database and Io; null for other kinds.
  const sql::SqlError* sql_error() const { return std::get_if<sql::SqlError>(&detail_); }
  const EmbeddingError* embedding_error() const { return std::get_if<EmbeddingError>(&detail_); }
  const StorageError* storage_error() const { return std::get_if<StorageError>(&detail_); }
  const platform::PlatformError* io_error() const {
    return std::get_if<platform::PlatformError>(&detail_);
  }
  // The region name of the region and atom kinds and of the three mismatches.
  const std::string& region() const;
  // The atom id of AtomNotLive, AtomNotMutable and IdempotencyConflict, the source of
  // LinkCycle.
  std::int64_t atom_id() const;
  std::int64_t link_destination() const;
  // ReadLimitExceeded's three numbers (WorkLimitExceeded's limit in `per_item_limit`).
  std::uint64_t item_size() const;
  std::uint64_t per_item_limit() const;
  std::uint64_t remaining() const;
  // The text of Message.
  const std::string& text() const;

 private:
  struct Named {
    std::string region;
  };
  struct RegionForgottenDetail : Named {};
  struct RegionNotFoundDetail : Named {};
  struct RegionNotAttachedDetail : Named {};
  struct LinkCycleDetail {
    std::int64_t src = 0;
    std::int64_t dst = 0;
  };
  struct AtomDetail {
    std::int64_t atom_id = 0;
    std::string region;
  };
  struct AtomNotLiveDetail : AtomDetail {};
  struct AtomNotMutableDetail : AtomDetail {};
  struct IdempotencyConflictDetail {
    std::int64_t atom_id = 0;
  };
  struct DimensionMismatchDetail {
    std::string region;
    std::uint16_t stored = 0;
    std::uint64_t embedder = 0;
  };
  struct Triple {
    std::string region;
    std::string stored;
    std::string requested;
  };
  struct MetricMismatchDetail : Triple {};
  struct ModelMismatchDetail : Triple {};
  struct ReadLimitDetail {
    std::uint64_t item = 0;
    std::uint64_t limit = 0;
    std::uint64_t remaining = 0;
  };
  struct WorkLimitDetail {
    std::uint64_t limit = 0;
    std::string_view work;
  };
  struct MessageDetail {
    std::string text;
  };
  // In tag order.
  using Detail =
      std::variant<sql::SqlError, EmbeddingError, StorageError, platform::PlatformError,
                   RegionForgottenDetail, RegionNotFoundDetail, RegionNotAttachedDetail,
                   LinkCycleDetail, AtomNotLiveDetail, AtomNotMutableDetail,
                   IdempotencyConflictDetail, DimensionMismatchDetail, MetricMismatchDetail,
                   ModelMismatchDetail, ReadLimitDetail, WorkLimitDetail, MessageDetail>;

  template <typename D>
  explicit MemoryError(D detail) : detail_(std::move(detail)) {}

  Detail detail_;
};

template <typename T>
using MemoryResult = std::expected<T, MemoryError>;

// The one conversion of a SQL failure: a wrapped storage ReadBudgetExceeded becomes
// ReadLimitExceeded with the same three numbers, a wrapped Interrupted the engine's
// Database(Interrupted), anything else Sql, kept whole.
MemoryError from_sql_error(sql::SqlError error);

// The storage error Interrupted as the engine reports a cancelled operation.
inline MemoryError interrupted_error() {
  return MemoryError::database(StorageError::interrupted());
}

// The refusal of a step whose owning subsystem is absent from the build: the Sql kind
// with the SQL layer's Unsupported text "{construct} is not available yet: needs {owner}".
MemoryError not_available_yet(std::string_view construct, std::string_view owner);

}  // namespace keldorn::mem

template <>
struct fmt::formatter<keldorn::mem::MemoryError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::mem::MemoryError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
