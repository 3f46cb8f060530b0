// A server process for the MCP benchmarks: spawned with its standard input and output
// on pipes (standard error discarded), written to in whole lines and read one response
// line at a time, with the processor time its threads have used and its resident set
// size. The destructor closes the pipes and waits for the process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace keldorn::bench {

class ServerProcess {
 public:
  // `environment` replaces the process environment when it is not empty.
  explicit ServerProcess(std::vector<std::string> argv, std::vector<std::string> environment = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    char** envp = environment.empty() ? environ : env.data();
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    from_server_ = out[0];
  }

  ~ServerProcess() {
    ::close(to_server_);
    ::close(from_server_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool ok() const { return pid_ > 0; }

  // Processor time the server's threads have run so far, in milliseconds, from each
  // thread's scheduler statistics; 0 when they cannot be read.
  double cpu_ms() const {
    double total_ns = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream stat(task.path() / "schedstat");
      double ns = 0;
      if (stat >> ns) total_ns += ns;
    }
    return total_ns / 1e6;
  }

  // The resident set size of the process, in MiB, from its status; 0 when it cannot be read.
  double rss_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string field;
    double kib = 0;
    while (status >> field) {
      if (field == "VmRSS:") {
        status >> kib;
        break;
      }
    }
    return kib / 1024;
  }

  bool send(const std::string& lines) {
    std::size_t done = 0;
    while (done < lines.size()) {
      ssize_t n = ::write(to_server_, lines.data() + done, lines.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One response line, without its line feed; empty at end of output.
  std::string line() {
    while (true) {
      std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string out = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return out;
      }
      char chunk[65536];
      ssize_t n = ::read(from_server_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string buffer_;
};

}  // namespace keldorn::bench
