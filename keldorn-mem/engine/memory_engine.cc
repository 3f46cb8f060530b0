/*
 * Opens the memory engine over a shared database and takes it down again. Opening runs the schema
 * statements, checks that the result has the expected shape, and only then registers the erasure
 * hooks. Afterwards the engine lends pooled connections and hands out copies of the reranker slot,
 * which sits behind its own reader-writer lock.
 */
#include "keldorn-mem/engine/memory_engine.h"

#include <array>
#include <chrono>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_tables.h"

namespace keldorn::mem {

namespace {

// Run in this order at each create, since the indexes and inserts need the tables above them.
// Existing tables and counters are left as they are, so a column changed here does not reach a
// database that already has the table, and the two id counters start at 1 only once.
constexpr std::array<std::string_view, 11> kSchema = {
    "CREATE TABLE IF NOT EXISTS memory_meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS memory_regions (id INTEGER PRIMARY KEY,name TEXT UNIQUE NOT "
    "NULL,embedding_dim INTEGER NOT NULL,embedding_metric TEXT NOT NULL,model_id TEXT NOT "
    "NULL,encrypted INTEGER NOT NULL DEFAULT 0,rsk_slot INTEGER,rsk_gen INTEGER,created_at "
    "TIMESTAMP NOT NULL,metadata JSONB);",
    "CREATE TABLE IF NOT EXISTS memory_edges (src_id INTEGER NOT NULL,dst_id INTEGER NOT "
    "NULL,kind TEXT NOT NULL,weight REAL DEFAULT 1.0,evidence_ref JSONB,PRIMARY KEY (src_id, "
    "dst_id, kind));",
    "CREATE TABLE IF NOT EXISTS memory_similarity_policies (region_id INTEGER NOT NULL,src_id "
    "INTEGER PRIMARY KEY,neighbors INTEGER NOT NULL,max_distance REAL NOT NULL,kinds JSONB NOT "
    "NULL);",
    "CREATE TABLE IF NOT EXISTS memory_similarity_edges (src_id INTEGER NOT NULL,dst_id INTEGER "
    "NOT NULL,PRIMARY KEY (src_id, dst_id));",
    "CREATE INDEX IF NOT EXISTS memory_similarity_policies_region ON memory_similarity_policies "
    "(region_id, src_id);",
    "CREATE INDEX IF NOT EXISTS memory_similarity_edges_dst ON memory_similarity_edges "
    "(dst_id);",
    "CREATE TABLE IF NOT EXISTS memory_idempotency (region_id INTEGER NOT NULL,kind TEXT NOT "
    "NULL,key_mac TEXT NOT NULL,request_mac TEXT NOT NULL,atom_id INTEGER NOT NULL,PRIMARY KEY "
    "(region_id, kind, key_mac));",
    "CREATE UNIQUE INDEX IF NOT EXISTS memory_idempotency_atom ON memory_idempotency "
    "(atom_id);",
    "INSERT INTO memory_meta (key, value) VALUES ('next_region_id', 1) ON CONFLICT (key) DO "
    "NOTHING;",
    "INSERT INTO memory_meta (key, value) VALUES ('next_atom_id', 1) ON CONFLICT (key) DO "
    "NOTHING;",
};

constexpr std::string_view kIncompatibleSchema =
    "incompatible memory schema (pre-region-erasure): recreate the database or export and "
    "reimport its memories";

}  // namespace

std::span<const std::string_view> memory_schema_statements() {
  return kSchema;
}

std::int64_t now_micros() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return micros < 0 ? 0 : static_cast<std::int64_t>(micros);
}

// The later initialisers dereference database_, so it must be non-null and stay declared ahead of
// locks_ and connections_.
MemoryEngine::MemoryEngine(Private, std::shared_ptr<Database> database)
    : database_(std::move(database)),
      locks_(engine_locks(*database_)),
      connections_(std::make_shared<ConnectionPool>(*database_)) {}

MemoryEngine::~MemoryEngine() {
  // The engine's parts go in a fixed order: the idle connections, the database handle,
  // the registry (whose entries wipe their keys), the two hooks, the reranker; the two
  // maps go last.
  connections_->shut();
  // Drops only the engine's share; the database lives on while another holder keeps it.
  database_.reset();
  regions_.reset();
  region_hook_.reset();
  atom_hook_.reset();
  reranker_.reset();
}

MemoryResult<EngineConnection> MemoryEngine::open_connection() const {
  return connections_->take();
}

MemoryResult<void> MemoryEngine::create_schema() {
  ASSIGN_OR_RETURN(auto conn, open_connection());
  for (std::string_view statement : kSchema) {
    auto result = conn->execute_sql(statement);
    if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
  }
  // CREATE TABLE IF NOT EXISTS passes over an older memory_regions without complaint, so the
  // columns are read back. The encrypted column alone decides: a table without it, or no table at
  // all, is refused.
  auto regions = conn->table_schema("memory_regions");
  if (!regions) return std::unexpected(from_sql_error(std::move(regions.error())));
  bool has_encrypted = false;
  if (*regions) {
    for (const auto& column : (*regions)->columns) has_encrypted |= column.name == "encrypted";
  }
  if (!has_encrypted) return std::unexpected(MemoryError::text(std::string(kIncompatibleSchema)));
  auto names = conn->table_names();
  if (!names) return std::unexpected(from_sql_error(std::move(names.error())));
  // Names that do not parse as an atoms table, and plaintext atoms tables, are skipped.
  for (const std::string& name : *names) {
    auto kind = parse_atoms_table_name(name);
    if (kind && kind->encrypted) TRY(ensure_atom_cursor_index(*conn, name));
  }
  conn.reset();
  return {};
}

void MemoryEngine::register_hooks() {
  region_hook_ = std::make_shared<RegionErasureHook>(regions_);
  atom_hook_ = std::make_shared<AtomErasureHook>(regions_);
  database_->add_region_listener(region_hook_);
  database_->add_atom_listener(atom_hook_);
}

MemoryResult<std::shared_ptr<MemoryEngine>> MemoryEngine::create(
    std::shared_ptr<Database> database) {
  auto engine = std::make_shared<MemoryEngine>(Private{}, std::move(database));
  // A failure here destroys the engine before its hooks are registered, so no listener of a failed
  // open is left with the database.
  TRY(engine->create_schema());
  engine->register_hooks();
  return engine;
}

void MemoryEngine::attach_reranker(std::shared_ptr<const Reranker> reranker) {
  // Declared outside the locked block so that the old reranker, if this was its last owner, is
  // destroyed after the lock is given up.
  std::optional<RerankerSlot> previous;
  {
    std::unique_lock guard(reranker_lock_);
    previous = std::exchange(reranker_, RerankerSlot{std::move(reranker), kReciprocalRankFusionK});
  }
}

std::optional<RerankerSlot> MemoryEngine::reranker() const {
  std::shared_lock guard(reranker_lock_);
  // The copy shares ownership, so a caller can go on using its reranker without the lock while
  // attach_reranker puts another in the slot.
  return reranker_;
}

}  // namespace keldorn::mem
