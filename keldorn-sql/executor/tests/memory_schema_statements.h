// The statements of the memory engine's schema, as it runs them at every open: its
// six tables and three indexes. Tests of the statements it relies on run these texts.
#pragma once

#include <string>
#include <vector>

namespace keldorn::sql::testing {

// Run the entries in order: each index follows the table it names. IF NOT EXISTS lets the list run
// again over an existing schema, but it also means that an edited column list does not alter a
// table already there. Adjacent literals join into one statement, so only the comma after a
// closing semicolon separates entries, and the space at the end of a broken line is part of the
// SQL. The key of memory_edges includes kind, so one pair of ids may have several edges of
// different kinds.
inline const std::vector<std::string> kMemorySchemaTables = {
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
    "CREATE TABLE IF NOT EXISTS memory_similarity_edges (src_id INTEGER NOT NULL,dst_id "
    "INTEGER NOT NULL,PRIMARY KEY (src_id, dst_id));",
    "CREATE INDEX IF NOT EXISTS memory_similarity_policies_region ON "
    "memory_similarity_policies (region_id, src_id);",
    "CREATE INDEX IF NOT EXISTS memory_similarity_edges_dst ON memory_similarity_edges "
    "(dst_id);",
    "CREATE TABLE IF NOT EXISTS memory_idempotency (region_id INTEGER NOT NULL,kind TEXT NOT "
    "NULL,key_mac TEXT NOT NULL,request_mac TEXT NOT NULL,atom_id INTEGER NOT NULL,PRIMARY KEY "
    "(region_id, kind, key_mac));",
    "CREATE UNIQUE INDEX IF NOT EXISTS memory_idempotency_atom ON memory_idempotency "
    "(atom_id);",
};

}  // namespace keldorn::sql::testing
