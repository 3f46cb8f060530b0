/*
 * Sorts an engine error by its kind into Rejected or Internal and passes its message on unchanged
 * in both cases. The outer kind decides, except for a database error, where the wrapped storage
 * error does.
 */
#include "keldorn-mcp/server/tool/engine_tool_error.h"

namespace keldorn::mcp {

namespace {

// Only a storage error wrapped directly is looked into: the same kinds inside an SQL
// error stay internal.
bool storage_refusal(const mem::MemoryError& error) {
  const StorageError* storage = error.storage_error();
  if (storage == nullptr) return false;
  switch (storage->kind()) {
    case StorageErrorKind::Interrupted:
    case StorageErrorKind::RegionInUse:
    case StorageErrorKind::AtomInUse:
      return true;
    // A storage kind not listed above counts as internal.
    default:
      return false;
  }
}

bool refused(const mem::MemoryError& error) {
  using Kind = mem::MemoryErrorKind;
  // With no default, a compiler that checks switches can point out a kind added later. Until it is
  // listed, the final return makes it internal.
  switch (error.kind()) {
    case Kind::RegionForgotten:
    case Kind::RegionNotFound:
    case Kind::RegionNotAttached:
    case Kind::LinkCycle:
    case Kind::AtomNotLive:
    case Kind::AtomNotMutable:
    case Kind::IdempotencyConflict:
    case Kind::DimensionMismatch:
    case Kind::MetricMismatch:
    case Kind::ModelMismatch:
    case Kind::ReadLimitExceeded:
    case Kind::WorkLimitExceeded:
      return true;
    case Kind::Database:
      return storage_refusal(error);
    case Kind::Sql:
    case Kind::Embedding:
    case Kind::Io:
    case Kind::Message:
      return false;
  }
  return false;
}

}  // namespace

ToolError engine_tool_error(mem::MemoryError error) {
  return ToolError{refused(error) ? ToolError::Kind::Rejected : ToolError::Kind::Internal,
                   error.message()};
}

}  // namespace keldorn::mcp
