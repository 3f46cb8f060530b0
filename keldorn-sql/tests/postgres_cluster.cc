/*
 * Runs a throwaway PostgreSQL server for tests. start makes a temporary directory, finds a port,
 * runs initdb and pg_ctl and returns an object that owns the server; run_script passes SQL to psql
 * over loopback and returns its output; the destructor stops the server and deletes the directory.
 * dir_ marks ownership: while it is set the destructor cleans up, and an empty path means there is
 * nothing to do.
 */
#include "keldorn-sql/tests/postgres_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace keldorn::testing {

namespace {

const std::filesystem::path kBin = "/usr/lib/postgresql/15/bin";

// A port the kernel hands out for loopback, free at the moment of asking.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Stays 0 when a call fails, which start takes as no port found.
  int port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The command, run as the postgres user when the test runs as root.
std::string as_cluster_user(const std::string& command) {
  // initdb and the server refuse to run as root.
  if (::geteuid() != 0) return command;
  return "runuser -u postgres -- " + command;
}

std::expected<std::string, std::string> run_command(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::unexpected("cannot run: " + command);
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (status != 0) return std::unexpected(command + " failed: " + out);
  return out;
}

}  // namespace

std::expected<PostgresCluster, std::string> PostgresCluster::start() {
  if (!std::filesystem::exists(kBin / "initdb")) {
    return std::unexpected(std::string("PostgreSQL 15 is not installed"));
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "keldorn-pg-XXXXXX").string();
  // mkdtemp writes the real name over the X characters, so pattern holds the path only after this
  // call.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("no temp dir"));
  const std::filesystem::path dir = pattern;
  if (::geteuid() == 0) {
    if (auto owned = run_command("chown postgres " + dir.string()); !owned) {
      std::filesystem::remove_all(dir);
      return std::unexpected(owned.error());
    }
  }
  const int port = free_loopback_port();
  if (port == 0) {
    std::filesystem::remove_all(dir);
    return std::unexpected(std::string("no free loopback port"));
  }
  // From here the object owns the directory, so the error returns below need no cleanup of their
  // own; the ones above must remove it by hand.
  PostgresCluster cluster(dir, port);
  const std::string data = (dir / "data").string();
  if (auto made = run_command(as_cluster_user((kBin / "initdb").string() + " -D " + data +
                                              " -U postgres --auth=trust -E UTF8 --locale=C"));
      !made) {
    return std::unexpected(made.error());
  }
  const std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port) +
                              " -c unix_socket_directories=" + dir.string() + " -c fsync=off";
  // With -l the server writes to a log file instead of the pipe; a server holding the pipe open
  // would keep run_command reading until it stopped. -w waits until the server accepts
  // connections.
  if (auto started =
          run_command(as_cluster_user((kBin / "pg_ctl").string() + " -D " + data + " -w -t 60 -l " +
                                      (dir / "log").string() + " -o '" + options + "' start"));
      !started) {
    return std::unexpected(started.error());
  }
  return cluster;
}

PostgresCluster::PostgresCluster(PostgresCluster&& other) noexcept
    : dir_(std::move(other.dir_)), port_(other.port_) {
  // A moved-from path has no promised value, and a leftover one would make the other object's
  // destructor stop this server.
  other.dir_.clear();
}

// An immediate stop skips the orderly shutdown, which is enough for data deleted right after. It
// also runs when start failed before the server was up, so its result is dropped.
PostgresCluster::~PostgresCluster() {
  if (dir_.empty()) return;
  (void)run_command(as_cluster_user((kBin / "pg_ctl").string() + " -D " + (dir_ / "data").string() +
                                    " -m immediate -w stop"));
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::expected<std::string, std::string> PostgresCluster::run_script(const std::string& sql) const {
  const std::filesystem::path script = dir_ / "script.sql";
  {
    // The inner scope closes the stream, so the text is written out before psql opens it. Each
    // call overwrites the same file, so calls on one cluster must not overlap.
    std::ofstream out(script);
    out << sql;
  }
  std::filesystem::permissions(script, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  // -X skips the user's psqlrc, and -A -t -F '|' gives bare rows: the values 1 and a come out as
  // 1|a.
  const std::string command = "psql -X -q -A -t -F '|' -h 127.0.0.1 -p " + std::to_string(port_) +
                              " -U postgres -d postgres -f " + script.string() + " 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::unexpected(std::string("cannot run psql"));
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

}  // namespace keldorn::testing
