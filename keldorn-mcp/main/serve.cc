/*
 * Brings the server up step by step and then runs it on the given streams until serve_stdio
 * returns. Options and passphrase are checked first, then the database, models, region and
 * reranker are made ready, and finally everything is handed to a ServerState. An existing database
 * is opened before the models load, but a new one is created only after they have loaded. Each
 * failure returns at once, and the locals release what was built so far.
 */
#include "keldorn-mcp/main/serve.h"

#include <fmt/format.h>

#include "keldorn-mcp/main/memory_startup.h"
#include "keldorn-mcp/main/model_loading.h"
#include "keldorn-mcp/main/passphrase.h"
#include "keldorn-mcp/main/serve_options.h"
#include "keldorn-mcp/protocol/limits.h"
#include "keldorn-mcp/server/dispatch/database_scope_hooks.h"
#include "keldorn-mcp/server/dispatch/diagnostics.h"
#include "keldorn-mcp/server/memory/atom_resource.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn/database_builder.h"
#include "platform/filesystem.h"

namespace keldorn::mcp {

namespace {

// Opening and creating both start from this builder, so they share the passphrase, region key
// setting and Argon2 preset.
DatabaseBuilder database_builder(const ServeConfig& config,
                                 const crypto::SecretBuffer& passphrase) {
  DatabaseBuilder builder(config.db);
  builder.set_passphrase(passphrase.span());
  builder.options().region_keys = config.region_mode == RegionMode::Encrypted;
  // The lightest Argon2 preset: 19456 KiB, 2 passes, 1 lane.
  builder.options().argon2_preset = 0;
  return builder;
}

std::string database_failure(const ServeConfig& config, const StorageError& error) {
  return fmt::format("open database {}: {}", config.db, error.message());
}

}  // namespace

std::expected<void, std::string> serve(const ServeConfig& config, StdioStreams streams) {
  // A value here is the reason for refusing, so an empty result means the options are accepted.
  if (auto refused = check_serve_options(config)) return std::unexpected(std::move(*refused));

  auto passphrase = read_passphrase();
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));

  // Whatever stops the metadata read counts as "absent": creating then reports it.
  auto exists = platform::path_exists(config.db);
  std::shared_ptr<Database> database;
  // Opening now reports a database that cannot be opened before time goes into loading models.
  if (exists && *exists) {
    auto opened = database_builder(config, *passphrase).open_database();
    if (!opened) return std::unexpected(database_failure(config, opened.error()));
    database = std::move(*opened);
  }

  auto embedder = load_configured_embedder(config);
  if (!embedder) return std::unexpected(std::move(embedder.error()));
  auto reranker = load_configured_reranker(config);
  if (!reranker) return std::unexpected(std::move(reranker.error()));

  // Still null means that no existing file was found. Creating this late means a model that fails
  // to load leaves no new database behind.
  if (!database) {
    auto created = database_builder(config, *passphrase).create_database();
    if (!created) return std::unexpected(database_failure(config, created.error()));
    database = std::move(*created);
  }
  // The builders wiped their own copies; this one goes over its whole capacity.
  { crypto::SecretBuffer wiped = std::move(*passphrase); }

  // The database pointer is copied, not moved, because the scope hooks take it further down.
  auto memory = start_memory(database, config, std::move(*embedder));
  if (!memory) return std::unexpected(std::move(memory.error()));

  write_diagnostic(
      fmt::format("serving region '{}' ({}, embedder={}) from {} (MCP stdio)", config.region,
                  config.region_mode == RegionMode::Encrypted ? "encrypted" : "plaintext",
                  config.embedder, config.db));
  // Null when no reranker is configured. The move inside leaves the pointer empty, so the second
  // message takes its name from config.
  if (*reranker) {
    attach_reranker(*memory, std::move(*reranker));
    write_diagnostic(fmt::format("reranker={} (rrf)", trimmed_reranker(config)));
  }

  auto server = std::make_shared<ServerState>();
  server->registry = build_tool_registry();
  server->resource_handlers = build_resource_handlers();
  server->scope_hooks = std::make_shared<DatabaseScopeHooks>(std::move(database));
  // From here memory->engine is empty, so anything that needs it, such as attach_reranker, has to
  // come earlier.
  server->engine = std::move(memory->engine);

  auto served =
      serve_stdio(std::move(server), config.region,
                  StdioServerConfig{
                      .max_frame_bytes = kMaxFrameBytes,
                      .tool_rate_limit = config.tool_rate_limit,
                      .allow_protected_memory_erasure = config.allow_protected_memory_erasure,
                  },
                  streams);
  if (!served) return std::unexpected(fmt::format("serve: {}", served.error()));
  return {};
}

}  // namespace keldorn::mcp
