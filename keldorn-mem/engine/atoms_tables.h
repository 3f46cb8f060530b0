// Atoms tables and id sequences. One atoms table per (dimension, metric, mode), named
// "memory_atoms_d{dim}_{metric word}" with "_enc" for encrypted tables and shared by all
// regions of that kind; its exact DDL and indexes; the cursor index (region_id, id) of
// encrypted tables; and the sequences of memory_meta from which region and atom ids
// are drawn. Every operation runs on the caller's connection inside whatever
// transaction it has open (next_meta_id needs an open write transaction) and begins
// none itself; the engine's session lock is held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-mem/records/embedding_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

std::string atoms_table_name(std::uint16_t dim, EmbeddingMetric metric, bool encrypted);

struct AtomsTableKind {
  std::uint16_t dim = 0;
  EmbeddingMetric metric = EmbeddingMetric::Cosine;
  bool encrypted = false;
  friend bool operator==(const AtomsTableKind&, const AtomsTableKind&) = default;
};
// The kind of a table name that atoms_table_name gives back byte for byte; none for
// any other name (a padded or signed dimension, dimension 0, an unknown word).
std::optional<AtomsTableKind> parse_atoms_table_name(std::string_view name);

// The exact statements, for the given table name (and dimension, metric word).
std::string plaintext_atoms_table_ddl(std::string_view table, std::uint16_t dim);
std::string encrypted_atoms_table_ddl(std::string_view table);

// Makes sure the table of these three values exists in its expected shape, with its
// indexes; an existing plaintext table is not examined.
MemoryResult<void> create_atoms_table(sql::Connection& conn, std::uint16_t dim,
                                      EmbeddingMetric metric, bool encrypted);
// Makes sure "{table}_ri" exists and is the plain index (region_id, id).
MemoryResult<void> ensure_atom_cursor_index(sql::Connection& conn, std::string_view table);

// Allocates `count` consecutive ids from the sequence `key` and returns the first.
MemoryResult<std::int64_t> next_meta_id(sql::Connection& conn, std::string_view key,
                                        std::int64_t count);

inline constexpr std::string_view kNextRegionIdKey = "next_region_id";
inline constexpr std::string_view kNextAtomIdKey = "next_atom_id";

}  // namespace keldorn::mem
