/*
 * Lends SQL connections and gets them back through the handle's deleter. The most recently
 * returned idle connection is lent first, and a new one is opened, outside the mutex, only when
 * none waits.
 */
#include "keldorn-mem/engine/connection_pool.h"

namespace keldorn::mem {

namespace {

bool reusable(const sql::Connection& connection) {
  return !connection.closed() && !connection.in_transaction() && connection.savepoints().empty() &&
         connection.temp_tables().empty();
}

}  // namespace

void ConnectionReturn::operator()(sql::Connection* connection) const {
  // Ownership is taken before the pool is looked up, so the connection is closed if the pool has
  // gone.
  std::unique_ptr<sql::Connection> owned(connection);
  if (auto kept = pool.lock()) kept->give_back(std::move(owned));
}

MemoryResult<EngineConnection> ConnectionPool::take() {
  std::unique_ptr<sql::Connection> connection;
  {
    std::lock_guard guard(mutex_);
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!connection) {
    auto opened = sql::Connection::open(database_);
    if (!opened) return std::unexpected(from_sql_error(std::move(opened.error())));
    connection = std::move(*opened);
  }
  return EngineConnection(connection.release(), ConnectionReturn{weak_from_this()});
}

void ConnectionPool::give_back(std::unique_ptr<sql::Connection> connection) {
  if (!connection || !reusable(*connection)) return;
  std::lock_guard guard(mutex_);
  // The parameter outlives the guard, so a refused connection closes after the mutex is released.
  if (shut_ || idle_.size() >= kIdleLimit) return;
  idle_.push_back(std::move(connection));
}

void ConnectionPool::shut() {
  // Declared outside the locked block so that the connections close once the mutex is free.
  std::vector<std::unique_ptr<sql::Connection>> closing;
  {
    std::lock_guard guard(mutex_);
    shut_ = true;
    closing.swap(idle_);
  }
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard guard(mutex_);
  return idle_.size();
}

}  // namespace keldorn::mem
