// The request scopes of a served database: the request's cancellation flag is put in
// force for the database on the worker thread, and the memory layer's read limits (the
// engine budget, which the SQL connection charges too, and the response budget) are
// opened for the request's frame limit. Only the worker thread pushes and pops, one
// request at a time, so the stacks here need no lock.
#pragma once

#include <memory>
#include <vector>

#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn/cancellation.h"

namespace keldorn {
class Database;
}

namespace keldorn::mcp {

class DatabaseScopeHooks final : public RequestScopeHooks {
 public:
  // A null database puts no cancellation scope in force.
  explicit DatabaseScopeHooks(std::shared_ptr<Database> database)
      : database_(std::move(database)) {}

  void push_cancellation(const buffer::SharedCancelFlag& flag) override;
  void push_read_limits(std::uint64_t max_frame_bytes) override;
  void pop_read_limits() override;
  void pop_cancellation() override;

 private:
  std::shared_ptr<Database> database_;
  std::vector<std::unique_ptr<CancellationScope>> cancellations_;
  std::vector<std::unique_ptr<mem::ReadLimitScope>> read_limits_;
};

}  // namespace keldorn::mcp
