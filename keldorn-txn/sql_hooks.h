// What the SQL layer hands to the table operations of the write transaction: visitors
// for in-place updates, scans and single-key rewrites, the deferred (key, row) lists it
// collects for batch replacement, and the deferred foreign-key checks it queues for
// COMMIT. The storage layer calls these and keeps these; it never looks inside a row.
//
// A visitor's own failure (an SQL error, say) is not a storage error: the visitor keeps
// its error and answers VisitorFailed, the walk ends, and the operation answers a
// VisitError that says so, leaving the caller to report its own error. Every other
// failure of the operation is a StorageError, carried in the same VisitError.
//
// Visitors are passed as FunctionRef: a borrowed callable, valid for the one call it is
// passed to, so a per-row operation allocates nothing to hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// A non-owning reference to a callable; the callable must outlive the reference.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           !std::is_function_v<std::remove_reference_t<F>> && std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f)
  noexcept  // NOLINT(google-explicit-constructor)
      : call_([](Target target, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(target.object))(
              std::forward<Args>(args)...);
        }) {
    target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
  }

  FunctionRef(R (*function)(Args...)) noexcept  // NOLINT(google-explicit-constructor)
      : call_([](Target target, Args... args) -> R {
          return target.function(std::forward<Args>(args)...);
        }) {
    target_.function = function;
  }

  R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

 private:
  union Target {
    void* object;
    R (*function)(Args...);
  };
  Target target_;
  R (*call_)(Target, Args...);
};

// The visitor failed; it holds its own error.
struct VisitorFailed {};

template <class T>
using VisitorAnswer = std::expected<T, VisitorFailed>;

// The failure of an operation that ran a caller's visitor.
class VisitError {
 public:
  VisitError(StorageError error) : storage_(std::move(error)) {}  // NOLINT
  static VisitError visitor_failed() { return VisitError(); }

  // True when the caller's visitor ended the walk with its own error.
  bool is_visitor_failure() const { return !storage_.has_value(); }
  // The storage layer's error; only when !is_visitor_failure().
  const StorageError& storage() const { return *storage_; }

 private:
  VisitError() = default;
  std::optional<StorageError> storage_;
};

template <class T>
using VisitResult = std::expected<T, VisitError>;

// The answer of an update_value visitor for one entry. A byte other than these three
// counts as Changed.
enum class UpdateVerdict : std::uint8_t { Keep = 0, Changed = 1, Stop = 2 };

// update_value: the key (valid for the call) and the value's bytes, writable but of
// fixed length. An inline value is the bytes inside the (already copied) leaf; an
// overflow value is a buffer holding all of it, written back only on Changed.
using UpdateValueVisitor = FunctionRef<VisitorAnswer<UpdateVerdict>(
    std::span<const std::uint8_t> key, std::span<std::uint8_t> value)>;

// table_for_each: every live entry, in key order; the bytes are valid for the call.
using ForEachVisitor = FunctionRef<VisitorAnswer<void>(std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> value)>;

// table_scan_from: true to go on, false to end the scan with success.
using ScanFromVisitor = FunctionRef<VisitorAnswer<bool>(std::span<const std::uint8_t> key,
                                                        std::span<const std::uint8_t> value)>;

// table_update_with: the stored value in a buffer the visitor may rewrite, length
// included. What the statement reports for the row the visitor keeps itself.
using UpdateWithVisitor = FunctionRef<VisitorAnswer<void>(std::vector<std::uint8_t>& value)>;

// One row for update_rows: the key and its new value, both owned.
struct BatchPair {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> value;
};

// The rows an update_value visitor set aside because their new encoding changed length.
// It is filled in the walk's key order, so it is ascending, as update_rows requires.
using DeferredList = std::vector<BatchPair>;

// Deferred foreign-key checks: the SQL layer queues them during statements and runs
// them at COMMIT; a rollback to a savepoint drops those queued after it.
inline void queue_fk_check(WriteTxn& txn, PendingFkCheck check) {
  txn.deferred_fk_checks.push_back(std::move(check));
}
inline std::span<const PendingFkCheck> pending_fk_checks(const WriteTxn& txn) {
  return txn.deferred_fk_checks;
}

}  // namespace keldorn::txn
