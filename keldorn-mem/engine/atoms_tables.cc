/*
 * Maps a (dimension, metric, encrypted) triple to a table name and back, issues the DDL behind
 * that name, and draws ids from memory_meta. Creation looks the schema up first: a missing table
 * is created and then indexed, while an existing encrypted one is checked for its key columns and
 * cursor index. The steps are separate statements and stop at the first error, so undoing the
 * earlier ones is left to the caller's transaction.
 */
#include "keldorn-mem/engine/atoms_tables.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "keldorn-base/ascii.h"
#include "keldorn-base/try.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

namespace {

constexpr std::string_view kTablePrefix = "memory_atoms_d";
constexpr std::string_view kEncryptedSuffix = "_enc";

MemoryResult<void> run_sql(sql::Connection& conn, std::string_view text) {
  auto result = conn.execute_sql(text);
  if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
  return {};
}

// Two layers of absence: an error means the lookup itself failed, while an empty optional inside a
// good result means there is no such table.
MemoryResult<std::optional<sql::TableSchema>> table_schema(sql::Connection& conn,
                                                           std::string_view table) {
  auto schema = conn.table_schema(table);
  if (!schema) return std::unexpected(from_sql_error(std::move(schema.error())));
  return std::move(*schema);
}

std::optional<std::size_t> column_position(const sql::TableSchema& schema, std::string_view name) {
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    if (base::ascii_iequals(schema.columns[i].name, name)) return i;
  }
  return std::nullopt;
}

// The pointer leads into schema.indexes, so it lasts only until that schema is reassigned or
// destroyed. Null means no index has the name, compared without regard to ASCII case.
const sql::IndexDef* find_index(const sql::TableSchema& schema, std::string_view name) {
  std::string wanted = base::ascii_lower(name);
  for (const auto& index : schema.indexes) {
    if (base::ascii_lower(index.name) == wanted) return &index;
  }
  return nullptr;
}

// A key part that is not a bare column makes get_if return null and fails here, as does the right
// column under a collation other than Binary.
bool is_plain_column(const sql::IndexKeyPart& part, std::size_t position) {
  const auto* column = std::get_if<sql::ColumnKey>(&part);
  return column != nullptr && column->position == position &&
         column->collation == sql::Collation::Binary;
}

}  // namespace

std::string atoms_table_name(std::uint16_t dim, EmbeddingMetric metric, bool encrypted) {
  // Built by hand: every operation on a region names its table, and a format call per
  // operation cost more than the name.
  char digits[5];
  // Digits are written from the back: 384 stores '4', '8', '3' in that order and leaves `at` on
  // the '3'. Five places hold the largest dimension, 65535, and the do-while still writes one '0'
  // for dimension 0.
  char* end = digits + sizeof(digits);
  char* at = end;
  do {
    *--at = static_cast<char>('0' + dim % 10);
    dim = static_cast<std::uint16_t>(dim / 10);
  } while (dim != 0);
  const std::string_view word = metric_word(metric);
  const std::string_view suffix = encrypted ? std::string_view(kEncryptedSuffix) : "";
  std::string name;
  // The lone 1 counts the underscore between the dimension and the metric word.
  name.reserve(kTablePrefix.size() + static_cast<std::size_t>(end - at) + 1 + word.size() +
               suffix.size());
  name.append(kTablePrefix).append(at, end).append(1, '_').append(word).append(suffix);
  return name;
}

std::optional<AtomsTableKind> parse_atoms_table_name(std::string_view name) {
  if (!name.starts_with(kTablePrefix)) return std::nullopt;
  std::string_view rest = name.substr(kTablePrefix.size());
  std::size_t digits = 0;
  std::uint32_t dim = 0;
  while (digits < rest.size() && base::is_ascii_digit(rest[digits])) {
    dim = dim * 10 + static_cast<std::uint32_t>(rest[digits] - '0');
    // Tested after each digit, so dim never exceeds 65535 * 10 + 9 before the return and a long
    // run of digits cannot wrap the 32-bit value.
    if (dim > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    ++digits;
  }
  // The length test must come before rest[digits], which would otherwise read past the end of a
  // name that stops after its digits.
  if (digits == 0 || dim == 0 || digits >= rest.size() || rest[digits] != '_') return std::nullopt;
  std::string_view tail = rest.substr(digits + 1);
  // The suffix comes off first, so that parse_stored_metric sees the metric word alone.
  bool encrypted = tail.ends_with(kEncryptedSuffix);
  if (encrypted) tail.remove_suffix(kEncryptedSuffix.size());
  auto metric = parse_stored_metric(tail);
  if (!metric) return std::nullopt;
  AtomsTableKind kind{static_cast<std::uint16_t>(dim), *metric, encrypted};
  // Only the exact spelling of the naming rule names a table (no leading zeros).
  if (atoms_table_name(kind.dim, kind.metric, kind.encrypted) != name) return std::nullopt;
  return kind;
}

std::string plaintext_atoms_table_ddl(std::string_view table, std::uint16_t dim) {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
      "TEXT NOT NULL,embedding VECTOR({}) NOT NULL,payload JSONB NOT NULL,text_content "
      "TEXT,score REAL DEFAULT 0,confidence REAL DEFAULT 1,access_count INTEGER DEFAULT "
      "0,immutable INTEGER DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at TIMESTAMP NOT "
      "NULL,expires_at TIMESTAMP)",
      table, dim);
}

// The sealed blob stands where the plaintext table has embedding, payload and text_content, with
// key_slot and key_gen beside it. No column carries the dimension, so within this schema only the
// table's name tells it.
std::string encrypted_atoms_table_ddl(std::string_view table) {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
      "TEXT NOT NULL,sealed BLOB NOT NULL,key_slot INTEGER NOT NULL,key_gen INTEGER NOT "
      "NULL,score REAL DEFAULT 0,confidence REAL DEFAULT 1,access_count INTEGER DEFAULT "
      "0,immutable INTEGER DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at TIMESTAMP NOT "
      "NULL,expires_at TIMESTAMP)",
      table);
}

MemoryResult<void> create_atoms_table(sql::Connection& conn, std::uint16_t dim,
                                      EmbeddingMetric metric, bool encrypted) {
  std::string table = atoms_table_name(dim, metric, encrypted);
  ASSIGN_OR_RETURN(auto schema, table_schema(conn, table));
  if (schema) {
    if (!encrypted) return {};
    // Only the presence of the two columns is tested, not their types.
    if (!column_position(*schema, "key_slot") || !column_position(*schema, "key_gen")) {
      return std::unexpected(MemoryError::text(
          fmt::format("encrypted atoms table '{}' is missing key_slot/key_gen columns "
                      "(pre-per-atom-erasure schema); recreate the database",
                      table)));
    }
    return ensure_atom_cursor_index(conn, table);
  }
  if (!encrypted) {
    TRY(run_sql(conn, plaintext_atoms_table_ddl(table, dim)));
    TRY(run_sql(conn, fmt::format("CREATE INDEX IF NOT EXISTS {}_ann ON {} USING ann "
                                  "(embedding) WITH (metric = '{}', filters = "
                                  "'region_id,kind')",
                                  table, table, metric_word(metric))));
    TRY(run_sql(conn, fmt::format("CREATE INDEX IF NOT EXISTS {}_rk ON {} (region_id, kind)", table,
                                  table)));
    return run_sql(conn, fmt::format("CREATE INDEX IF NOT EXISTS {}_jsonb ON {} USING gin "
                                     "(payload) WITH (ops = 'jsonb_path_ops')",
                                     table, table));
  }
  // With no embedding or payload column there is nothing for the ann and gin indexes to cover, so
  // an encrypted table gets just (region_id, kind) and the cursor index.
  TRY(run_sql(conn, encrypted_atoms_table_ddl(table)));
  TRY(run_sql(
      conn, fmt::format("CREATE INDEX IF NOT EXISTS {}_rk ON {} (region_id, kind)", table, table)));
  return ensure_atom_cursor_index(conn, table);
}

MemoryResult<void> ensure_atom_cursor_index(sql::Connection& conn, std::string_view table) {
  std::string index_name = fmt::format("{}_ri", table);
  ASSIGN_OR_RETURN(auto schema, table_schema(conn, table));
  if (!schema) {
    return std::unexpected(MemoryError::text(fmt::format("atom table '{}' is missing", table)));
  }
  // An index already holding the name is not replaced; it goes straight to the shape check below.
  if (find_index(*schema, index_name) == nullptr) {
    TRY(run_sql(conn, fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} (region_id, id)", index_name,
                                  table)));
    // The schema in hand was read before the index existed. Without a second read, find_index
    // below would miss the new index and refuse it.
    ASSIGN_OR_RETURN(auto reread, table_schema(conn, table));
    schema = std::move(reread);
  }
  auto refuse = [&] {
    return std::unexpected(MemoryError::text(fmt::format(
        "atom cursor index '{}' must cover (region_id, id) without a predicate", index_name)));
  };
  if (!schema) return refuse();
  auto region_column = column_position(*schema, "region_id");
  auto id_column = column_position(*schema, "id");
  const sql::IndexDef* index = find_index(*schema, index_name);
  if (!region_column || !id_column || index == nullptr) return refuse();
  // A matching name proves nothing about the shape, so the definition is checked too. Key order
  // counts: (id, region_id) is refused, as is a third key part. A predicate is refused because a
  // partial index leaves out the rows that fail it.
  bool well_formed = index->kind.is_btree() && !index->predicate_sql && !index->predicate_expr &&
                     index->key_parts.size() == 2 &&
                     is_plain_column(index->key_parts[0], *region_column) &&
                     is_plain_column(index->key_parts[1], *id_column);
  if (!well_formed) return refuse();
  return {};
}

// The stored value is the first id not yet handed out. With 41 stored and a count of 3, the call
// returns 41, stores 44, and the caller owns 41 to 43. The read and the update are two statements,
// so the write transaction around them is what keeps another caller from reading 41 as well.
MemoryResult<std::int64_t> next_meta_id(sql::Connection& conn, std::string_view key,
                                        std::int64_t count) {
  std::array<sql::Value, 1> select_params{sql::Value::text(key)};
  auto rows = conn.query("SELECT value FROM memory_meta WHERE key = $1", select_params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  if (rows->rows.empty() || rows->rows.front().empty()) {
    return std::unexpected(MemoryError::text(fmt::format("memory_meta missing key '{}'", key)));
  }
  const sql::Value& stored = rows->rows.front().front();
  // There is no conversion: a number stored as text is an error.
  if (stored.tag() != sql::ValueTag::Integer) {
    return std::unexpected(
        MemoryError::text(fmt::format("expected integer, got {}", sql::value_excerpt(stored))));
  }
  std::int64_t next = stored.as_integer();
  if (next < 0) {
    return std::unexpected(MemoryError::text(
        fmt::format("memory_meta key '{}' contains negative next id {}", key, next)));
  }
  std::int64_t after = 0;
  // Checked before the UPDATE, so a sequence too near the 64-bit limit fails with its stored value
  // unchanged.
  if (__builtin_add_overflow(next, count, &after)) {
    return std::unexpected(
        MemoryError::text(fmt::format("memory_meta key '{}' id sequence overflowed", key)));
  }
  std::array<sql::Value, 2> update_params{sql::Value::integer(after), sql::Value::text(key)};
  auto updated = conn.execute("UPDATE memory_meta SET value = $1 WHERE key = $2", update_params);
  if (!updated) return std::unexpected(from_sql_error(std::move(updated.error())));
  return next;
}

}  // namespace keldorn::mem
