// The memory engine's idle SQL connections. An operation takes one (an idle one, else
// one opened now) and gives it back by dropping its handle. A connection goes back to
// the idle list only when it holds no transaction, savepoint or TEMP table and was not
// closed, and at most kIdleLimit wait there; any other is closed. A connection kept
// this way keeps its catalog image, brought up to date at each statement's transaction
// as on any connection, and its statement cache. The mutex is held only to move a
// pointer, never across SQL. Any thread may take and give back; the engine shuts the
// pool before it lets its database go, and a handle dropped after that closes its own.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

class ConnectionPool;

// Gives the connection back to its pool, or closes it once the pool is gone.
struct ConnectionReturn {
  std::weak_ptr<ConnectionPool> pool;
  void operator()(sql::Connection* connection) const;
};

using EngineConnection = std::unique_ptr<sql::Connection, ConnectionReturn>;

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static constexpr std::size_t kIdleLimit = 4;

  explicit ConnectionPool(Database& database) : database_(database) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  MemoryResult<EngineConnection> take();
  void give_back(std::unique_ptr<sql::Connection> connection);
  // Closes the idle connections; those given back later are closed at once.
  void shut();
  std::size_t idle_count() const;

 private:
  Database& database_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<sql::Connection>> idle_;
  bool shut_ = false;
};

}  // namespace keldorn::mem
