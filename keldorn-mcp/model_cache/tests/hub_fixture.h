// A loopback HTTPS model hub for the pull tests: a CA and a 127.0.0.1 certificate made
// with the openssl command line, a second unrelated CA, and hub_server.py serving one
// small three-file model under scenario prefixes. Started once per test binary.
#pragma once

#include <string>

#include "keldorn-mcp/model_cache/catalog.h"
#include "keldorn-mcp/model_cache/pull_settings.h"

namespace keldorn::mcp::testing {

struct Hub {
  std::string dir;
  int port = 0;
  int server_pid = -1;
  std::string ca_pem;
  std::string foreign_ca_pem;
  std::string log_path;
  CatalogEntry entry;
  std::string config, tokenizer, weights;
};

// Starts the hub on first use; nullptr (with the reason in *why) when it cannot start.
const Hub* shared_hub(std::string* why);

// Settings that trust the hub's CA and reach it through `scenario`.
PullSettings hub_settings(const Hub& hub, const std::string& scenario);

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
std::string make_temp_dir(const std::string& stem);
void remove_tree(const std::string& path);

}  // namespace keldorn::mcp::testing
