/*
 * Builds each kind of engine error from its fields and reads it back, as display text or field by
 * field. A factory wraps its arguments in the detail struct of one kind, and the position of that
 * struct in the variant is what kind() reports, so no separate tag has to be kept in step.
 * message() and the accessors work from the alternative held, and an accessor asked for a field
 * its kind lacks answers zero or an empty string instead of failing. from_sql_error sorts failures
 * of the SQL layer into the kinds that callers test for.
 */
#include "keldorn-mem/records/memory_error.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::mem {

namespace {

// Merges the call operators of several lambdas into one visitor, so std::visit selects the lambda
// by the type of the alternative held. An alternative that no lambda accepts stops the build,
// which keeps message() complete when a kind is added.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// The accessors that return a reference need an object that outlives the call for kinds without
// the field; a temporary would dangle.
const std::string kEmpty;

}  // namespace

MemoryError MemoryError::region_forgotten(std::string region) {
  // The outer braces fill the derived detail struct and the inner ones its base, which holds the
  // fields. The details without a base take a single pair.
  return MemoryError(RegionForgottenDetail{{std::move(region)}});
}
MemoryError MemoryError::region_not_found(std::string region) {
  return MemoryError(RegionNotFoundDetail{{std::move(region)}});
}
MemoryError MemoryError::region_not_attached(std::string region) {
  return MemoryError(RegionNotAttachedDetail{{std::move(region)}});
}
MemoryError MemoryError::link_cycle(std::int64_t src, std::int64_t dst) {
  return MemoryError(LinkCycleDetail{src, dst});
}
MemoryError MemoryError::atom_not_live(std::int64_t atom_id, std::string region) {
  return MemoryError(AtomNotLiveDetail{{atom_id, std::move(region)}});
}
MemoryError MemoryError::atom_not_mutable(std::int64_t atom_id, std::string region) {
  return MemoryError(AtomNotMutableDetail{{atom_id, std::move(region)}});
}
// The id is that of the atom the key already belongs to, and atom_id() hands it back.
MemoryError MemoryError::idempotency_conflict(std::int64_t bound_atom_id) {
  return MemoryError(IdempotencyConflictDetail{bound_atom_id});
}
MemoryError MemoryError::dimension_mismatch(std::string region, std::uint16_t stored_dim,
                                            std::uint64_t embedder_dim) {
  // The embedder's dimension stays 64 bits wide because check_region_embedding passes a vector's
  // length here: narrowed to 16 bits, a length of 65537 would be reported as 1.
  return MemoryError(DimensionMismatchDetail{std::move(region), stored_dim, embedder_dim});
}
MemoryError MemoryError::metric_mismatch(std::string region, std::string stored_metric,
                                         std::string embedder_metric) {
  return MemoryError(MetricMismatchDetail{
      {std::move(region), std::move(stored_metric), std::move(embedder_metric)}});
}
MemoryError MemoryError::model_mismatch(std::string region, std::string stored_model,
                                        std::string requested_model) {
  return MemoryError(ModelMismatchDetail{
      {std::move(region), std::move(stored_model), std::move(requested_model)}});
}
MemoryError MemoryError::read_limit_exceeded(std::uint64_t item_size, std::uint64_t per_item_limit,
                                             std::uint64_t remaining) {
  return MemoryError(ReadLimitDetail{item_size, per_item_limit, remaining});
}
MemoryError MemoryError::work_limit_exceeded(std::uint64_t limit, std::string_view work) {
  // Only the view is stored, so the characters behind `work` must outlive the error and every copy
  // of it, as a string literal does.
  return MemoryError(WorkLimitDetail{limit, work});
}
MemoryError MemoryError::text(std::string message) {
  return MemoryError(MessageDetail{std::move(message)});
}

std::string MemoryError::message() const {
  return std::visit(
      Overloaded{
          [](const sql::SqlError& e) { return e.message(); },
          [](const EmbeddingError& e) {
            // Cancellation gets a fixed phrase, so it does not read as a fault of the backend.
            return e.kind() == EmbeddingErrorKind::Interrupted
                       ? std::string("embedding operation interrupted")
                       : fmt::format("embedding backend error: {}", e.message());
          },
          [](const StorageError& e) { return e.message(); },
          [](const platform::PlatformError& e) { return e.message(); },
          [](const RegionForgottenDetail& d) {
            return fmt::format(
                "region '{}' has been forgotten: its content key was cryptographically erased",
                d.region);
          },
          [](const RegionNotFoundDetail& d) {
            return fmt::format("region '{}' not found (call create_region first)", d.region);
          },
          [](const RegionNotAttachedDetail& d) {
            return fmt::format(
                "region '{}' exists but is not attached to an embedder in this engine (call "
                "attach_existing_region first)",
                d.region);
          },
          [](const LinkCycleDetail& d) {
            return fmt::format("link {}->{} would create a cycle", d.src, d.dst);
          },
          [](const AtomNotLiveDetail& d) {
            return fmt::format("atom {} is not live in region '{}'", d.atom_id, d.region);
          },
          [](const AtomNotMutableDetail& d) {
            return fmt::format("atom {} is not live and mutable in region '{}'", d.atom_id,
                               d.region);
          },
          [](const IdempotencyConflictDetail& d) {
            return fmt::format(
                "idempotency key is already bound to atom {} with a different request", d.atom_id);
          },
          [](const DimensionMismatchDetail& d) {
            return fmt::format("region '{}' exists with dim {}, embedder has dim {}", d.region,
                               d.stored, d.embedder);
          },
          [](const MetricMismatchDetail& d) {
            return fmt::format("region '{}' exists with metric {}, embedder has {}", d.region,
                               d.stored, d.requested);
          },
          [](const ModelMismatchDetail& d) {
            // With stored 'a' and requested 'b' the advice reads: vectors really from 'b' need
            // reclassify_region, vectors from 'a' need reembed_region. The six arguments follow
            // the placeholders by position, so rewording the text means reordering them too.
            return fmt::format(
                "region '{}' exists for model '{}', requested '{}'; if its vectors really came "
                "from '{}' and only the label is wrong, call reclassify_region, and if they came "
                "from '{}' and you want '{}', call reembed_region",
                d.region, d.stored, d.requested, d.requested, d.stored, d.requested);
          },
          [](const ReadLimitDetail& d) {
            return fmt::format(
                "memory read limit exceeded: item is {} bytes, per-item limit is {} bytes, {} "
                "bytes remain",
                d.item, d.limit, d.remaining);
          },
          [](const WorkLimitDetail& d) {
            return fmt::format("{} exceeds the work limit of {}", d.work, d.limit);
          },
          [](const MessageDetail& d) { return d.text; },
      },
      detail_);
}

const std::string& MemoryError::region() const {
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // caller would get a reference to a dead temporary.
  return std::visit(
      [](const auto& d) -> const std::string& {
        // Decided at compile time for each alternative, and inherited members count, so a new
        // detail struct with a `region` string is covered without a change here.
        if constexpr (requires { d.region; }) {
          return d.region;
        } else {
          return kEmpty;
        }
      },
      detail_);
}

std::int64_t MemoryError::atom_id() const {
  return std::visit(
      [](const auto& d) -> std::int64_t {
        if constexpr (requires { d.atom_id; }) {
          return d.atom_id;
        } else if constexpr (requires { d.src; }) {
          return d.src;
        } else {
          // Zero stands for "no id in this kind", so check kind() before treating the result as an
          // atom.
          return 0;
        }
      },
      detail_);
}

std::int64_t MemoryError::link_destination() const {
  const auto* d = std::get_if<LinkCycleDetail>(&detail_);
  return d ? d->dst : 0;
}

std::uint64_t MemoryError::item_size() const {
  const auto* d = std::get_if<ReadLimitDetail>(&detail_);
  return d ? d->item : 0;
}

std::uint64_t MemoryError::per_item_limit() const {
  if (const auto* d = std::get_if<ReadLimitDetail>(&detail_)) return d->limit;
  // For a work limit the number bounds the work named in the message, not bytes.
  if (const auto* d = std::get_if<WorkLimitDetail>(&detail_)) return d->limit;
  return 0;
}

std::uint64_t MemoryError::remaining() const {
  const auto* d = std::get_if<ReadLimitDetail>(&detail_);
  // Zero can mean a used-up budget as well as another kind of error; kind() tells them apart.
  return d ? d->remaining : 0;
}

const std::string& MemoryError::text() const {
  const auto* d = std::get_if<MessageDetail>(&detail_);
  return d ? d->text : kEmpty;
}

MemoryError from_sql_error(sql::SqlError error) {
  // Left wrapped as Sql, this failure would make item_size() and its companions answer zero. Both
  // tests inspect `error`, so the move into the fallback result has to stay last.
  if (const StorageError* storage = error.storage_error();
      storage != nullptr && storage->kind() == StorageErrorKind::ReadBudgetExceeded) {
    return MemoryError::read_limit_exceeded(storage->size(), storage->max_value(),
                                            storage->remaining());
  }
  // A statement stopped by the cancellation flag is the operation's cancellation, reported
  // the one way every cancelled engine operation is.
  if (const StorageError* storage = error.storage_error();
      storage != nullptr && storage->kind() == StorageErrorKind::Interrupted) {
    return interrupted_error();
  }
  return MemoryError::sql(std::move(error));
}

MemoryError not_available_yet(std::string_view construct, std::string_view owner) {
  return MemoryError::sql(sql::not_available_yet(construct, owner));
}

}  // namespace keldorn::mem
