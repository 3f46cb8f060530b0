/*
 * Writes a TableSchema as one run of sections and reads it back. encode_table_schema first refuses
 * schemas it could not store faithfully, then gathers the sections in one MetadataWriter;
 * decode_table_schema checks the version byte and leaves the rest to decode_sections, which takes
 * from one MetadataReader the sections that version has. Sections carry no tag, so both sides must
 * agree on order and width byte for byte. Later sections fill in the columns, indexes and foreign
 * keys that earlier ones created, in the same order. Expressions travel as SQL text and are parsed
 * on the way in.
 */
#include "keldorn-sql/encoding/table_schema_codec.h"

#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/metadata_reader.h"
#include "keldorn-sql/encoding/metadata_writer.h"
#include "keldorn-sql/encoding/stored_expression.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

// Written in place of a column position for a key part that is an expression. The reader does not
// test for it: read_expression_keys later overwrites the part by its index.
constexpr std::uint16_t kExpressionKeyPosition = 0xFFFF;

// Cell tag numbering: Blob, Text, Boolean, Integer, Real differ from the value tags.
std::optional<ValueTag> value_tag_of_cell(std::uint8_t tag) {
  if (tag == 0) return ValueTag::Null;
  // Searches cell_tag_of backwards, so the numbering is defined once for both directions. Null is
  // settled above, hence the start at 1.
  for (std::size_t v = 1; v < kValueTagCount; ++v) {
    if (cell_tag_of(static_cast<ValueTag>(v)) == tag) return static_cast<ValueTag>(v);
  }
  return std::nullopt;
}

// ---- encoding ----

void write_kind(MetadataWriter& w, const IndexKind& kind) {
  // A B-tree takes the single byte 0; the other kinds take a tag and one parameter byte, so FTS
  // with config 0 is 02 00. The tags must match those in read_kind.
  if (kind.is_btree()) {
    w.u8(0);
    return;
  }
  const auto& inverted = std::get<IndexKind::Inverted>(kind.node).kind;
  if (const auto* gin = std::get_if<InvertedKind::Gin>(&inverted.node)) {
    w.u8(1);
    w.u8(static_cast<std::uint8_t>(gin->op_class));
  } else if (const auto* fts = std::get_if<InvertedKind::Fts>(&inverted.node)) {
    w.u8(2);
    w.u8(fts->config_id);
  } else {
    w.u8(3);
    w.u8(static_cast<std::uint8_t>(std::get<InvertedKind::Ann>(inverted.node).metric));
  }
}

bool holds_runtime_value(const Expr* expr) {
  if (expr == nullptr) return false;
  bool found = false;
  visit_expr_tree(*expr, [&](const Expr& e) {
    // Plain assignment is enough because returning false ends the walk at the first hit; if the
    // walk went on, a later node would reset `found`.
    found = e.kind() == Expr::Kind::BoundColumn || e.kind() == Expr::Kind::InputRef;
    return !found;
  });
  return found;
}

// A value or slot captured from a running statement has no text that reads back as
// the same thing, so a schema holding one could only be stored wrong.
bool holds_runtime_values(const TableSchema& schema) {
  // Looks at the parsed trees, not at the SQL texts that get written, since only a tree can hold a
  // bound value or an input slot.
  for (const ColumnSchema& column : schema.columns) {
    if (holds_runtime_value(column.default_expr.get()) ||
        holds_runtime_value(column.check_expr.get()) ||
        holds_runtime_value(column.generated_expr.get())) {
      return true;
    }
  }
  for (const TableCheckConstraint& check : schema.check_constraints) {
    if (holds_runtime_value(&check.expr)) return true;
  }
  for (const IndexDef& index : schema.indexes) {
    if (holds_runtime_value(index.predicate_expr.get())) return true;
    for (const IndexKeyPart& part : index.key_parts) {
      const auto* key = std::get_if<ExpressionKey>(&part);
      if (key != nullptr && holds_runtime_value(key->expr.get())) return true;
    }
  }
  return false;
}

}  // namespace

SqlResult<std::vector<std::uint8_t>> encode_table_schema(const TableSchema& schema) {
  // Comes before the position check, so a schema with both faults is reported as runtime-bound.
  if (holds_runtime_values(schema)) {
    return invalid_value_failure("runtime-bound columns cannot be stored in schema definitions");
  }
  if (auto ok = validate_column_positions(schema); !ok) return std::unexpected(ok.error());
  MetadataWriter w;
  w.u8(kTableSchemaVersion);
  w.short_text(schema.name);
  w.count16(schema.columns.size());
  for (const ColumnSchema& column : schema.columns) {
    w.short_text(column.name);
    w.u8(cell_tag_of(column.data_type.tag));
    // The dimension is present for vectors alone; read_columns has to apply the same condition or
    // every later byte shifts.
    if (column.data_type.tag == ValueTag::Vector) w.u16(column.data_type.dim);
    w.u8(column.nullable ? 1 : 0);
    w.u16(column.position);
  }
  w.u16_list(schema.primary_key);
  w.count16(schema.indexes.size());
  for (const IndexDef& index : schema.indexes) {
    w.short_text(index.name);
    w.count16(index.key_parts.size());
    for (const IndexKeyPart& part : index.key_parts) {
      const auto* column = std::get_if<ColumnKey>(&part);
      w.u16(column ? column->position : kExpressionKeyPosition);
    }
    w.u8(index.unique ? 1 : 0);
  }
  for (const ColumnSchema& column : schema.columns) {
    // Bit 1 announces a DEFAULT text and bit 2 a CHECK text, so 3 means both, DEFAULT first. A
    // CHECK name is written only along with its text.
    w.u8(static_cast<std::uint8_t>((column.default_sql ? 1 : 0) | (column.check_sql ? 2 : 0)));
    if (column.default_sql) w.short_text(*column.default_sql);
    if (column.check_sql) {
      w.short_text(*column.check_sql);
      w.optional_short_text(column.check_name);
    }
  }
  w.count16(schema.check_constraints.size());
  for (const TableCheckConstraint& check : schema.check_constraints) {
    w.optional_short_text(check.name);
    w.short_text(check.sql);
  }
  w.count16(schema.foreign_keys.size());
  for (const ForeignKeySchema& fk : schema.foreign_keys) {
    w.optional_short_text(fk.name);
    w.u16_list(fk.columns);
    w.short_text(fk.foreign_table);
    w.text_list(fk.referred_columns);
  }
  w.u16_list(schema.dropped_positions);
  // One tag per column: 0 for an ordinary column, 1 for STORED, 2 for VIRTUAL. A nonzero tag is
  // followed by a text even when that is empty, because the reader expects its length there.
  for (const ColumnSchema& column : schema.columns) {
    if (!column.generated_kind) {
      w.u8(0);
      continue;
    }
    w.u8(*column.generated_kind == GeneratedKind::Stored ? 1 : 2);
    w.long_text(column.generated_sql ? *column.generated_sql : std::string());
  }
  for (const IndexDef& index : schema.indexes) {
    w.u8(index.predicate_sql ? 1 : 0);
    if (index.predicate_sql) w.long_text(*index.predicate_sql);
  }
  for (const ForeignKeySchema& fk : schema.foreign_keys) {
    w.u8(static_cast<std::uint8_t>(fk.on_delete));
    w.u8(static_cast<std::uint8_t>(fk.on_update));
  }
  // Kept apart from the loop for the actions: the reader takes these flags from version 11 on, the
  // actions from version 6. Bit 1 is deferrable, bit 2 initially deferred.
  for (const ForeignKeySchema& fk : schema.foreign_keys) {
    w.u8(static_cast<std::uint8_t>((fk.deferrable ? 1 : 0) | (fk.initially_deferred ? 2 : 0)));
  }
  for (const ColumnSchema& column : schema.columns)
    w.u8(static_cast<std::uint8_t>(column.collation));
  for (const IndexDef& index : schema.indexes) {
    // Expression parts are counted too and get a 0, so the j-th byte belongs to the j-th key part
    // on reading.
    w.count16(index.key_parts.size());
    for (const IndexKeyPart& part : index.key_parts) {
      const auto* column = std::get_if<ColumnKey>(&part);
      w.u8(column ? static_cast<std::uint8_t>(column->collation) : 0);
    }
  }
  for (const IndexDef& index : schema.indexes) write_kind(w, index.kind);
  w.u8(schema.strict ? 1 : 0);
  for (const IndexDef& index : schema.indexes) {
    // For an index on a column followed by an expression, the count is 1 and the entry is part
    // index 1 with its text. An index without expressions writes just a zero count.
    std::size_t expressions = 0;
    for (const IndexKeyPart& part : index.key_parts) {
      if (std::holds_alternative<ExpressionKey>(part)) ++expressions;
    }
    w.count16(expressions);
    for (std::size_t i = 0; i < index.key_parts.size(); ++i) {
      if (const auto* key = std::get_if<ExpressionKey>(&index.key_parts[i])) {
        w.u16(static_cast<std::uint16_t>(i));
        w.long_text(key->sql);
      }
    }
  }
  // Written for every index whatever its kind; one without filter columns contributes an empty
  // list, which the reader needs to stay aligned.
  for (const IndexDef& index : schema.indexes) w.u16_list(index.ann_filter_cols);
  // The writer calls above return nothing that is checked. A text that is too long or not valid
  // UTF-8 comes out here as the error.
  return w.take();
}

namespace {

// ---- decoding ----

#define KELDORN_READ(var, expr) \
  auto var = (expr);            \
  if (!var) return std::unexpected(std::move(var.error()))

// `what` goes into the message, so a DEFAULT text of (( gives "cannot parse DEFAULT expression:
// ((".
SqlResult<ExprPtr> parse_text(const std::string& sql, const char* what) {
  // The parser's own error is dropped: the record names the text it could not use.
  auto parsed = parse_stored_expression(sql);
  if (parsed) return parsed;
  return invalid_value_failure(fmt::format("cannot parse {}: {}", what, sql));
}

// The range check has to precede the cast, which would turn any byte into a Collation without
// complaint.
SqlResult<Collation> collation_of(std::uint8_t byte) {
  if (byte > 3) return invalid_value_failure("unknown collation tag");
  return static_cast<Collation>(byte);
}

// Accepts 0 to 4. The caller supplies the message, which tells a bad ON DELETE byte from a bad ON
// UPDATE byte.
SqlResult<FkAction> action_of(std::uint8_t byte, const char* message) {
  if (byte > 4) return invalid_value_failure(message);
  return static_cast<FkAction>(byte);
}

SqlResult<IndexKind> read_kind(MetadataReader& r) {
  KELDORN_READ(tag, r.u8());
  // Tested before the parameter is looked for, so an unknown tag is named even when it is the last
  // byte.
  if (*tag > 3) return invalid_value_failure("unknown IndexKind tag");
  if (*tag == 0) return IndexKind{};
  // Indexed by tag. Entry 0 is never used, as a B-tree has returned by then.
  static constexpr const char* kMissing[] = {"", "GIN index missing opclass tag",
                                             "FTS index missing config_id",
                                             "ANN index missing metric tag"};
  // Gives an error that names the index kind, and makes the unchecked read below valid.
  if (r.remaining() < 1) return invalid_value_failure(kMissing[*tag]);
  std::uint8_t parameter = *r.u8();
  // Starts out as FTS, which is why tag 2 has no branch below. An FTS parameter may be any byte;
  // the other two kinds limit theirs.
  std::variant<InvertedKind::Gin, InvertedKind::Fts, InvertedKind::Ann> node{
      InvertedKind::Fts{parameter}};
  if (*tag == 1) {
    if (parameter > 1) return invalid_value_failure("unknown GIN opclass tag");
    node = InvertedKind::Gin{static_cast<GinOpClass>(parameter)};
  } else if (*tag == 3) {
    if (parameter > 2) return invalid_value_failure("unknown ANN metric tag");
    node = InvertedKind::Ann{static_cast<AnnMetric>(parameter)};
  }
  InvertedKind inverted{std::move(node)};
  return IndexKind{IndexKind::Inverted{inverted}};
}

SqlResult<void> read_columns(MetadataReader& r, std::vector<ColumnSchema>& columns) {
  // 6 is the least a column can take: 2 bytes of name length, 1 of type, 1 of nullability and 2 of
  // position.
  KELDORN_READ(n, r.count(6));
  columns.reserve(*n);
  for (std::uint16_t i = 0; i < *n; ++i) {
    ColumnSchema column;
    KELDORN_READ(name, r.short_text());
    column.name = std::move(*name);
    KELDORN_READ(tag, r.u8());
    auto type = value_tag_of_cell(*tag);
    if (!type) return invalid_value_failure("unknown data type tag");
    column.data_type = DataType::of(*type);
    if (*type == ValueTag::Vector) {
      KELDORN_READ(dim, r.u16());
      column.data_type.dim = *dim;
    }
    KELDORN_READ(nullable, r.u8());
    column.nullable = *nullable != 0;
    // Taken as stored; decode_sections validates the positions once the whole schema is built.
    KELDORN_READ(position, r.u16());
    column.position = *position;
    columns.push_back(std::move(column));
  }
  return {};
}

SqlResult<void> read_indexes(MetadataReader& r, std::vector<IndexDef>& indexes) {
  // An index needs at least 5 bytes here: name length 2, key part count 2, unique flag 1.
  KELDORN_READ(m, r.count(5));
  indexes.reserve(*m);
  for (std::uint16_t i = 0; i < *m; ++i) {
    IndexDef index;
    KELDORN_READ(name, r.short_text());
    index.name = std::move(*name);
    KELDORN_READ(k, r.count(2));
    index.key_parts.reserve(*k);
    // The reads are not checked one by one and rest on count(2) having refused a count the
    // remaining bytes cannot hold. Every part starts as a ColumnKey, expression parts included.
    for (std::uint16_t j = 0; j < *k; ++j) index.key_parts.push_back(ColumnKey{*r.u16()});
    KELDORN_READ(unique, r.u8());
    index.unique = *unique != 0;
    indexes.push_back(std::move(index));
  }
  return {};
}

SqlResult<void> read_column_constraints(MetadataReader& r, std::vector<ColumnSchema>& columns) {
  // No count is stored for this section; it has one flags byte for each column already read.
  for (ColumnSchema& column : columns) {
    KELDORN_READ(flags, r.u8());
    if (*flags & 1) {
      KELDORN_READ(sql, r.short_text());
      KELDORN_READ(expr, parse_text(*sql, "DEFAULT expression"));
      column.default_sql = std::move(*sql);
      column.default_expr = std::move(*expr);
    }
    if (*flags & 2) {
      KELDORN_READ(sql, r.short_text());
      KELDORN_READ(expr, parse_text(*sql, "CHECK expression"));
      KELDORN_READ(name, r.optional_short_text());
      column.check_sql = std::move(*sql);
      column.check_expr = std::move(*expr);
      column.check_name = std::move(*name);
    }
  }
  return {};
}

SqlResult<void> read_table_checks(MetadataReader& r, std::vector<TableCheckConstraint>& checks) {
  KELDORN_READ(n, r.count(4));
  for (std::uint16_t i = 0; i < *n; ++i) {
    TableCheckConstraint check;
    KELDORN_READ(name, r.optional_short_text());
    KELDORN_READ(sql, r.short_text());
    KELDORN_READ(expr, parse_text(*sql, "CHECK expression"));
    check.name = std::move(*name);
    // Dereferenced twice, through the result and the shared pointer, because the constraint holds
    // its expression by value.
    check.expr = **expr;
    check.sql = std::move(*sql);
    checks.push_back(std::move(check));
  }
  return {};
}

SqlResult<void> read_foreign_keys(MetadataReader& r, std::vector<ForeignKeySchema>& fks) {
  // 8 bytes are four 2-byte lengths or counts, all zero: name, columns, table and referred
  // columns.
  KELDORN_READ(n, r.count(8));
  fks.reserve(*n);
  for (std::uint16_t i = 0; i < *n; ++i) {
    ForeignKeySchema fk;
    KELDORN_READ(name, r.optional_short_text());
    KELDORN_READ(columns, r.u16_list());
    KELDORN_READ(table, r.short_text());
    KELDORN_READ(referred, r.text_list());
    fk.name = std::move(*name);
    fk.columns = std::move(*columns);
    fk.foreign_table = std::move(*table);
    fk.referred_columns = std::move(*referred);
    fks.push_back(std::move(fk));
  }
  return {};
}

SqlResult<void> read_generated(MetadataReader& r, std::vector<ColumnSchema>& columns) {
  for (ColumnSchema& column : columns) {
    KELDORN_READ(tag, r.u8());
    if (*tag == 0) continue;
    KELDORN_READ(sql, r.long_text());
    // Checked after the text is read, so an unknown tag with a cut-off text is reported as
    // truncated.
    if (*tag > 2) return invalid_value_failure("unknown GENERATED kind tag");
    KELDORN_READ(expr, parse_text(*sql, "GENERATED expression"));
    column.generated_kind = *tag == 1 ? GeneratedKind::Stored : GeneratedKind::Virtual;
    column.generated_sql = std::move(*sql);
    column.generated_expr = std::move(*expr);
  }
  return {};
}

SqlResult<void> read_expression_keys(MetadataReader& r, IndexDef& index) {
  KELDORN_READ(e, r.u16());
  for (std::uint16_t i = 0; i < *e; ++i) {
    // An entry opens with a 2-byte part index and a 4-byte length; this check covers both
    // unchecked reads below.
    if (r.remaining() < 6) return invalid_value_failure("truncated index expression key");
    std::uint16_t part = *r.u16();
    std::uint32_t length = *r.u32();
    // Precedes the reserve, so a corrupt length is refused before any memory is requested for it.
    if (r.remaining() < length) return invalid_value_failure("truncated expression-key SQL");
    // Re-read the length with the text: the reader checked it fits.
    std::string sql;
    sql.reserve(length);
    for (std::uint32_t b = 0; b < length; ++b) sql.push_back(static_cast<char>(*r.u8()));
    KELDORN_READ(expr, parse_text(sql, "index expression"));
    // An entry for a part the index does not have is passed over, but only after its text has been
    // consumed and parsed.
    if (part >= index.key_parts.size()) continue;
    index.key_parts[part] = ExpressionKey{std::move(*expr), std::move(sql)};
  }
  return {};
}

// Sections are read in the order the encoder writes them, which is not version order: the version
// 11 flags precede the version 7 collations, and the kinds of version 9 come before STRICT. A
// section the version lacks leaves the members at their defaults.
SqlResult<TableSchema> decode_sections(MetadataReader& r, std::uint8_t v) {
  TableParts parts;
  bool strict = false;
  KELDORN_READ(name, r.short_text());
  parts.name = std::move(*name);
  if (auto ok = read_columns(r, parts.columns); !ok) return std::unexpected(ok.error());
  KELDORN_READ(primary_key, r.u16_list());
  parts.primary_key = std::move(*primary_key);
  if (v >= 2) {
    if (auto ok = read_indexes(r, parts.indexes); !ok) return std::unexpected(ok.error());
  }
  if (v >= 3) {
    if (auto ok = read_column_constraints(r, parts.columns); !ok)
      return std::unexpected(ok.error());
    if (auto ok = read_table_checks(r, parts.check_constraints); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = read_foreign_keys(r, parts.foreign_keys); !ok) return std::unexpected(ok.error());
  }
  if (v >= 4) {
    KELDORN_READ(dropped, r.u16_list());
    parts.dropped_positions = std::move(*dropped);
  }
  if (v >= 5) {
    if (auto ok = read_generated(r, parts.columns); !ok) return std::unexpected(ok.error());
  }
  if (v >= 6) {
    for (IndexDef& index : parts.indexes) {
      KELDORN_READ(partial, r.u8());
      // Any byte other than 1 means no predicate, and no text follows.
      if (*partial != 1) continue;
      KELDORN_READ(sql, r.long_text());
      KELDORN_READ(expr, parse_text(*sql, "partial-index predicate"));
      index.predicate_sql = std::move(*sql);
      index.predicate_expr = std::move(*expr);
    }
    for (ForeignKeySchema& fk : parts.foreign_keys) {
      KELDORN_READ(on_delete, r.u8());
      KELDORN_READ(delete_action, action_of(*on_delete, "unknown FK on_delete tag"));
      KELDORN_READ(on_update, r.u8());
      KELDORN_READ(update_action, action_of(*on_update, "unknown FK on_update tag"));
      fk.on_delete = *delete_action;
      fk.on_update = *update_action;
    }
  }
  if (v >= 11) {
    for (ForeignKeySchema& fk : parts.foreign_keys) {
      KELDORN_READ(flags, r.u8());
      fk.deferrable = (*flags & 1) != 0;
      fk.initially_deferred = (*flags & 2) != 0;
    }
  }
  if (v >= 7) {
    for (ColumnSchema& column : parts.columns) {
      KELDORN_READ(byte, r.u8());
      KELDORN_READ(collation, collation_of(*byte));
      column.collation = *collation;
    }
    for (IndexDef& index : parts.indexes) {
      KELDORN_READ(c, r.count(1));
      for (std::uint16_t j = 0; j < *c; ++j) {
        KELDORN_READ(collation, collation_of(*r.u8()));
        // Surplus collations are consumed and ignored. std::get throws on any other alternative,
        // so this must run while all parts are still ColumnKey, before read_expression_keys
        // replaces some.
        if (j < index.key_parts.size())
          std::get<ColumnKey>(index.key_parts[j]).collation = *collation;
      }
    }
  }
  if (v >= 9) {
    for (IndexDef& index : parts.indexes) {
      KELDORN_READ(kind, read_kind(r));
      index.kind = std::move(*kind);
    }
  }
  if (v >= 7) {
    // Before version 14 a record may end here, and then reads as not strict. From 14 on the byte
    // is required and its absence is an error.
    if (v == 14 || r.remaining() > 0) {
      KELDORN_READ(flag, r.u8());
      strict = *flag != 0;
    }
  }
  if (v >= 12) {
    for (IndexDef& index : parts.indexes) {
      if (auto ok = read_expression_keys(r, index); !ok) return std::unexpected(ok.error());
    }
  }
  if (v >= 14) {
    for (IndexDef& index : parts.indexes) {
      if (r.remaining() < 2) return invalid_value_failure("truncated ANN filter columns");
      std::uint16_t n = *r.u16();
      // Division avoids multiplying n. With 5 bytes left and n = 3, 5 / 2 = 2 is below 3 and the
      // record is refused, so the reads in the loop cannot run out.
      if (r.remaining() / 2 < n) return invalid_value_failure("truncated ANN filter columns");
      index.ann_filter_cols.reserve(n);
      for (std::uint16_t j = 0; j < n; ++j) index.ann_filter_cols.push_back(*r.u16());
    }
  }
  // Comes after all sections because the layout depends on the columns, key and dropped positions
  // together. Bytes left in the reader at this point are ignored.
  auto schema = build_physical_layout(std::move(parts));
  if (!schema) return schema;
  if (auto ok = validate_column_positions(*schema); !ok) return std::unexpected(ok.error());
  schema->strict = strict;
  return schema;
}

#undef KELDORN_READ

}  // namespace

SqlResult<TableSchema> decode_table_schema(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] < 1 || bytes[0] > kTableSchemaVersion) {
    return invalid_value_failure("invalid schema version");
  }
  // A version and at most one more byte cannot hold even the 2-byte length of the table name.
  if (bytes.size() <= 2) return MetadataReader::truncated();
  MetadataReader r(bytes.subspan(1));
  return decode_sections(r, bytes[0]);
}

}  // namespace keldorn::sql
