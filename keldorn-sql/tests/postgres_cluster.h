// A throw-away PostgreSQL 15 cluster for tests that compare results with the peer: a
// data directory under a temporary folder, a server on a free loopback port, and psql
// to run a script against it. Under root the cluster runs as the system's postgres
// user, since initdb refuses root. Starting fails with a reason (no PostgreSQL 15, no
// free port, initdb or pg_ctl failing), which callers turn into a skip. Not thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace keldorn::testing {

class PostgresCluster {
 public:
  static std::expected<PostgresCluster, std::string> start();
  PostgresCluster(PostgresCluster&& other) noexcept;
  PostgresCluster& operator=(PostgresCluster&&) = delete;
  ~PostgresCluster();

  // Runs the script through psql (unaligned, tuples only, "|" between fields) and
  // gives its standard output; errors of single statements go to standard error.
  std::expected<std::string, std::string> run_script(const std::string& sql) const;

 private:
  PostgresCluster(std::filesystem::path dir, int port) : dir_(std::move(dir)), port_(port) {}
  std::filesystem::path dir_;
  int port_ = 0;
};

}  // namespace keldorn::testing
