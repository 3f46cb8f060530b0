// PostgreSQL 15 timed in one backend of a throw-away loopback cluster: a script loads
// the data, parallel workers are turned off, then psql's \timing reports each run of
// one statement; the best run's milliseconds are the figure. The reason is returned instead when
// the cluster cannot start or psql prints no timing.
#pragma once

#include <expected>
#include <regex>
#include <string>

#include "keldorn-sql/tests/postgres_cluster.h"

namespace keldorn::bench {

inline std::expected<double, std::string> postgres_best_millis(const std::string& load_script,
                                                               const std::string& statement,
                                                               int runs = 3) {
  auto cluster = testing::PostgresCluster::start();
  if (!cluster) return std::unexpected(cluster.error());
  std::string script = load_script + "\nSET max_parallel_workers_per_gather = 0;\n\\timing on\n";
  for (int run = 0; run < runs; ++run) script += statement + ";\n";
  auto output = cluster->run_script(script);
  if (!output) return std::unexpected(output.error());
  static const std::regex time_line(R"(Time: ([0-9.]+) ms)");
  double best = 0;
  for (auto it = std::sregex_iterator(output->begin(), output->end(), time_line);
       it != std::sregex_iterator(); ++it) {
    const double ms = std::stod((*it)[1]);
    if (best == 0 || ms < best) best = ms;
  }
  if (best == 0) return std::unexpected("no timing in psql output: " + output->substr(0, 2000));
  return best;
}

}  // namespace keldorn::bench
