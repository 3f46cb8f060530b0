// Which cancellation flag an operation on a database obeys. Every thread keeps its own
// stack of scopes, each a (database, flag) pair, newest last. The innermost scope for
// the same database wins and scopes pushed for other databases are skipped; outside
// every scope the database's default flag applies (the database looks that up itself).
// A database is identified by its address, so every holder of one database shares its
// scopes. A scope lives on the stack of the thread that made it and cannot be copied or
// moved, so scopes nest strictly by construction.
#pragma once

#include "keldorn-buffer/cancel_flag.h"

namespace keldorn {

using CancelFlag = buffer::CancelFlag;
// A null flag means "no flag": nothing can cancel the operation.
using SharedCancelFlag = buffer::SharedCancelFlag;

class CancellationScope {
 public:
  // Puts `flag` in force for `database` on the calling thread until the scope ends.
  CancellationScope(const void* database, SharedCancelFlag flag);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;
};

// The flag of the innermost scope on the calling thread for `database`, and whether one
// was found (a scope may carry a null flag, which still hides the default).
struct ScopedCancellation {
  bool found = false;
  SharedCancelFlag flag;
};
ScopedCancellation scoped_cancellation(const void* database);

// How many scopes the calling thread has open, for every database together.
std::size_t cancellation_scope_depth();

}  // namespace keldorn
