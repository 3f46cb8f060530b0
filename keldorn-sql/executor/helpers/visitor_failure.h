// The failure a visitor ends a transaction-layer walk with. The walk itself learns only
// that its visitor failed (txn::VisitorFailed), so the visitor keeps its SqlError here,
// and the walk's failure is turned back into that error; a statement cancelled while
// the walk runs stops it the same way, failing with the storage error of an interruption.
#pragma once

#include <optional>
#include <utility>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

class VisitorFailure {
 public:
  // Keeps `error` and answers the walk that its visitor failed.
  std::unexpected<txn::VisitorFailed> fail(SqlError error) {
    own_ = std::move(error);
    return std::unexpected(txn::VisitorFailed{});
  }
  // The error a failed walk ends with: the visitor's own, else the storage layer's.
  SqlError error_of(const txn::VisitError& error) {
    if (!error.is_visitor_failure()) return SqlError::storage(error.storage());
    if (own_) return std::move(*own_);
    return SqlError::plan("row visit failed (internal error)");
  }

 private:
  std::optional<SqlError> own_;
};

}  // namespace keldorn::sql
