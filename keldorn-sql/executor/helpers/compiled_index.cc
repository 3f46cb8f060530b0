/*
 * Turns an index definition into the layouts that entry building decodes rows with. compile_index
 * first has inverted_target check the kind, column and uniqueness, then gathers the columns the
 * keys need and builds their layout. A partial index gets a second layout for its predicate, and
 * the key layout is cut down to what that one does not already decode. Errors are returned at
 * once, so a caller gets a complete CompiledIndex or none.
 */
#include "keldorn-sql/executor/helpers/compiled_index.h"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> refuse_index(std::string message) {
  return std::unexpected(SqlError::unsupported(std::move(message)));
}

SqlResult<void> not_cancelled(const RowContext& context) {
  if (buffer::is_cancelled(context.cancel)) return std::unexpected(interrupted_error());
  return {};
}

// The column type an inverted kind indexes, or the refusal.
SqlResult<void> check_inverted_column(const InvertedKind& kind, const ColumnSchema& column) {
  const ValueTag tag = column.data_type.tag;
  if (std::holds_alternative<InvertedKind::Fts>(kind.node)) {
    if (tag == ValueTag::Text || tag == ValueTag::TsVector) return {};
    return refuse_index(
        fmt::format("FTS index requires a TEXT or TSVECTOR column, got {}", column.data_type));
  }
  if (std::holds_alternative<InvertedKind::Ann>(kind.node)) {
    if (tag == ValueTag::Vector) return {};
    return refuse_index(
        fmt::format("ANN index requires a VECTOR column, got {}", column.data_type));
  }
  // Whatever is neither FTS nor ANN is held to the GIN rule, so a new inverted kind needs its own
  // branch above.
  if (tag == ValueTag::Json || tag == ValueTag::Jsonb) return {};
  return refuse_index("GIN index requires a JSON or JSONB column");
}

// The decode program of the columns at `columns`, with what their VIRTUAL columns
// read.
SqlResult<ColumnScanLayout> layout_over(const TableSchema& table,
                                        std::span<const std::size_t> columns) {
  // Positions are checked before build_scan_layout sees them: in a table of 3 columns, 2 passes
  // and 3 is an internal error.
  for (std::size_t column : columns) {
    if (column >= table.columns.size()) {
      return std::unexpected(
          SqlError::invalid_value("index layout column past the schema (internal error)"));
    }
  }
  return build_scan_layout(table, columns);
}

}  // namespace

// A B-tree gives {255, 0} and an FTS index with config_id 3 gives {1, 3}. index_build and
// inverted_target share these bytes through InvertedTarget, whose default tag is the B-tree one.
std::pair<std::uint8_t, std::uint8_t> index_kind_bytes(const IndexKind& kind) {
  const auto* inverted = std::get_if<IndexKind::Inverted>(&kind.node);
  if (!inverted) return {kBTreeKindTag, 0};
  if (const auto* gin = std::get_if<InvertedKind::Gin>(&inverted->kind.node)) {
    return {kGinKindTag, static_cast<std::uint8_t>(gin->op_class)};
  }
  if (const auto* fts = std::get_if<InvertedKind::Fts>(&inverted->kind.node)) {
    return {kFtsKindTag, fts->config_id};
  }
  // Only ANN is left here. std::get throws for any other alternative, so a new kind must be
  // handled before this line.
  const auto& ann = std::get<InvertedKind::Ann>(inverted->kind.node);
  return {kAnnKindTag, static_cast<std::uint8_t>(ann.metric)};
}

SqlResult<InvertedTarget> inverted_target(const TableSchema& table, const IndexDef& index) {
  const auto* inverted = std::get_if<IndexKind::Inverted>(&index.kind.node);
  if (!inverted) return InvertedTarget{};
  const InvertedKind& kind = inverted->kind;
  // The key is null both for a wrong number of parts and for a single part that is an expression,
  // and one refusal covers both.
  const ColumnKey* key =
      index.key_parts.size() == 1 ? std::get_if<ColumnKey>(&index.key_parts.front()) : nullptr;
  if (!key) return refuse_index("inverted index requires exactly one column key");
  // This must precede the type check, which indexes table.columns with the position.
  if (key->position >= table.columns.size()) {
    return std::unexpected(
        SqlError::invalid_value("index key column past the schema (internal error)"));
  }
  if (auto ok = check_inverted_column(kind, table.columns[key->position]); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (index.unique) return refuse_index("UNIQUE not supported on inverted indexes");
  auto [tag, parameter] = index_kind_bytes(index.kind);
  return InvertedTarget{key->position, tag, parameter};
}

RowContext index_build_context(const buffer::CancelFlag* cancel) {
  return RowContext{&row_expression_evaluator(), cancel};
}

SqlResult<CompiledIndex> compile_index(const TableSchema& table, const IndexDef& index,
                                       RowContext context) {
  if (auto ok = not_cancelled(context); !ok) return std::unexpected(std::move(ok.error()));
  CompiledIndex compiled;
  compiled.table = &table;
  compiled.index = &index;
  compiled.context = context;
  auto target = inverted_target(table, index);
  if (!target) return std::unexpected(std::move(target.error()));
  compiled.target = *target;
  // The primary key columns are needed whatever the index covers. A column can appear twice: a key
  // on column 0 of a table whose primary key is column 0 gives {0, 0}, and nothing here removes
  // the repeat.
  std::vector<std::size_t> needed(table.primary_key.begin(), table.primary_key.end());
  for (const IndexKeyPart& part : index.key_parts) {
    if (const auto* column = std::get_if<ColumnKey>(&part)) {
      needed.push_back(column->position);
    } else if (const auto& expression = std::get<ExpressionKey>(part); expression.expr) {
      // An expression key adds the columns it refers to, as its value is computed from them.
      collect_column_refs(*expression.expr, table.columns, needed);
    }
  }
  if (auto ok = not_cancelled(context); !ok) return std::unexpected(std::move(ok.error()));
  auto key_layout = layout_over(table, needed);
  if (!key_layout) return std::unexpected(std::move(key_layout.error()));
  compiled.key_layout = std::move(*key_layout);
  if (index.predicate_expr) {
    const std::vector<std::size_t> named = referenced_columns(*index.predicate_expr, table.columns);
    if (auto ok = not_cancelled(context); !ok) return std::unexpected(std::move(ok.error()));
    auto predicate_layout = layout_over(table, named);
    if (!predicate_layout) return std::unexpected(std::move(predicate_layout.error()));
    // Suppose the key layout needs columns 0 and 2 and the predicate 2 and 3: column 0 is left for
    // the key layout, so the predicate must be decoded first, into the same row buffer. This step
    // reads predicate_layout->needed and so has to come before the layout is moved away below.
    compiled.key_layout =
        restrict_scan_layout(std::move(compiled.key_layout), predicate_layout->needed);
    compiled.predicate_layout = std::move(*predicate_layout);
  }
  return compiled;
}

}  // namespace keldorn::sql
