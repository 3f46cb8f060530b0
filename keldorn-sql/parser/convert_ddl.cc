// CREATE TABLE, CREATE INDEX (with its WITH options), ALTER TABLE and CREATE TRIGGER
// conversion. Every stored expression text is the renderer's canonical text of the
// parsed node, so the catalog reads back exactly what was converted.
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/convert_statement.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/names.h"
#include "keldorn-sql/parser/renderer.h"

namespace keldorn::sql {

namespace {

namespace p = parser;

// The parser's action is carried over by its numeric value, so p::ReferentialAction and FkAction
// must list matching actions with the same underlying values. Reordering or inserting an
// enumerator in one of them alone would silently change what a foreign key does. A clause that was
// not written becomes NoAction.
FkAction fk_action(const std::optional<p::ReferentialAction>& action) {
  return action ? static_cast<FkAction>(*action) : FkAction::NoAction;
}

// Shared by inline REFERENCES and table-level FOREIGN KEY. The referencing columns are stored
// exactly as passed, so callers lower them first, while the referred columns are lowered here. A
// deferrability property that was not written counts as false.
ForeignKeyDef foreign_key(std::optional<std::string> name, std::vector<std::string> columns,
                          const p::ForeignKeyRef& ref) {
  ForeignKeyDef out;
  out.name = std::move(name);
  out.columns = std::move(columns);
  out.foreign_table = p::object_name_text(ref.foreign_table);
  out.referred_columns = lowered(ref.referred_columns);
  out.on_delete = fk_action(ref.on_delete);
  out.on_update = fk_action(ref.on_update);
  out.deferrable = ref.characteristics.deferrable.value_or(false);
  out.initially_deferred = ref.characteristics.initially_deferred.value_or(false);
  return out;
}

// Result of converting one column definition. The spec describes the column itself; the other
// fields hold constraints written inline that the caller has to place, either in the table's lists
// or in the ADD COLUMN operation.
struct ConvertedColumn {
  ColumnSpec spec;
  std::optional<ForeignKeyDef> foreign_key;
  bool primary_key = false;
  // An inline UNIQUE over the column, under its CONSTRAINT name when one is written.
  std::optional<UniqueIndexDef> unique;
};

// Walks the options in written order and fills the spec as it goes, so for NULL and NOT NULL the
// later one decides. Rules that involve two options, or an option and the type, are checked after
// the loop because the options may be written in any order. CREATE TABLE and ALTER TABLE ADD
// COLUMN both come through here and therefore accept the same column syntax.
SqlResult<ConvertedColumn> convert_column_def(const p::ColumnDef& def) {
  ConvertedColumn out;
  out.spec.name = def.name.value;
  ASSIGN_OR_RETURN(auto type, convert_data_type(def.type));
  out.spec.data_type = type;
  // Kept optional until the loop ends so that an explicit COLLATE, even COLLATE BINARY, can be
  // told apart from none at all. The interval check below depends on that difference.
  std::optional<Collation> collation;
  for (const auto& option : def.options) {
    using Kind = p::ColumnOption::Kind;
    std::optional<std::string> constraint_name;
    if (option.constraint_name) constraint_name = option.constraint_name->value;
    switch (option.kind) {
      case Kind::Null:
        out.spec.nullable = true;
        break;
      case Kind::NotNull:
        out.spec.nullable = false;
        break;
      case Kind::Default: {
        std::string sql = p::render(*option.expr);
        ASSIGN_OR_RETURN(auto expr, convert_expr(*option.expr));
        out.spec.default_expr = std::move(expr);
        out.spec.default_sql = std::move(sql);
        break;
      }
      case Kind::PrimaryKey:
        out.primary_key = true;
        out.spec.nullable = false;
        break;
      case Kind::Unique:
        // nulls_distinct is an optional, and comparing it with false is true only when it holds
        // false. Leaving the clause out, or writing NULLS DISTINCT, passes.
        if (option.nulls_distinct == false) return refuse("UNIQUE NULLS NOT DISTINCT");
        // The indexed column is lowered although spec.name keeps the spelling as written: a column
        // `Email` with UNIQUE gives spec.name "Email" and an index over "email".
        out.unique = UniqueIndexDef{std::move(constraint_name), {lower(def.name.value)}};
        break;
      case Kind::References:
        out.foreign_key =
            foreign_key(std::move(constraint_name), {lower(def.name.value)}, option.references);
        break;
      case Kind::Check: {
        std::string sql = p::render(*option.expr);
        ASSIGN_OR_RETURN(auto expr, convert_expr(*option.expr));
        // The subquery test works on the converted expression, so it has to follow convert_expr.
        // The table-level CHECK in convert_create_table applies the same test.
        if (contains_subquery(expr)) return refuse("subquery in CHECK constraint");
        out.spec.check_expr = std::move(expr);
        out.spec.check_sql = std::move(sql);
        out.spec.check_name = std::move(constraint_name);
        break;
      }
      case Kind::Collate: {
        ASSIGN_OR_RETURN(auto c, convert_collation(option.collation));
        collation = c;
        break;
      }
      case Kind::Generated: {
        // Besides refusing identity columns, this guarantees that option.expr is present for the
        // dereferences that follow.
        if (option.identity || !option.expr) {
          return refuse(
              "identity columns not yet supported; use INTEGER PRIMARY KEY for autoincrement");
        }
        ASSIGN_OR_RETURN(auto expr, convert_expr(*option.expr));
        // This check takes the parsed node, whereas the subquery and determinism checks take the
        // converted one. All of them run before the spec is touched, and the expression is moved
        // into the spec only at the end.
        TRY(check_no_aggregate_or_window(*option.expr, "GENERATED"));
        if (contains_subquery(expr)) return refuse("subquery in GENERATED expression");
        TRY(check_expr_deterministic(expr, "GENERATED expression"));
        out.spec.generated_sql = p::render(*option.expr);
        out.spec.generated_expr = std::move(expr);
        // Any storage other than an explicit Stored is recorded as Virtual.
        out.spec.generated_kind = option.storage == p::GeneratedStorage::Stored
                                      ? GeneratedKind::Stored
                                      : GeneratedKind::Virtual;
        break;
      }
    }
  }
  // generated_kind is set only by the GENERATED option, so it marks a generated column here.
  // Testing after the loop catches `DEFAULT 1 GENERATED ...` as well as the reverse order.
  if (out.spec.generated_kind) {
    if (out.spec.default_expr) return refuse("DEFAULT and GENERATED cannot be combined");
    if (out.primary_key) return refuse("GENERATED column cannot be PRIMARY KEY");
  }
  // An interval column has a fixed collation of its own, so any COLLATE on it is an error rather
  // than being overridden. Other types fall back to Binary when none was written.
  if (type.tag == ValueTag::Interval) {
    if (collation) {
      return refuse(fmt::format("collations are not supported by type {}", fmt_data_type(type)));
    }
    out.spec.collation = Collation::IntervalLength;
  } else {
    out.spec.collation = collation.value_or(Collation::Binary);
  }
  out.spec.is_primary_key = out.primary_key;
  return out;
}

// ---- WITH options

struct WithOption {
  std::string key;                   // lower case
  std::optional<std::string> value;  // identifier or quoted string
  // Points into the parse tree and owns nothing, so it is valid only while that tree lives.
  // Callers use it to show the offending text when value is empty.
  const p::Expr* value_expr = nullptr;
};

// Accepts an option only in the form of an `=` expression with a plain identifier on the left.
// `OPS = 'jsonb_path_ops'` yields key "ops" and value "jsonb_path_ops"; `ops = 5` still succeeds
// but leaves value empty, and the caller reports that. The method name serves only the error
// messages.
SqlResult<WithOption> read_with_option(const p::Expr& option, std::string_view method) {
  const auto* eq = std::get_if<p::BinaryOp>(&option.node);
  if (!eq || eq->op != "=") {
    return refuse(
        fmt::format("{} WITH option must be `key = value`, got: {}", method, p::render(option)));
  }
  const auto* key = std::get_if<p::Identifier>(&eq->left->node);
  if (!key) {
    return refuse(fmt::format("{} WITH option key: {}", method, p::render(*eq->left)));
  }
  WithOption out{lower(key->ident.value), std::nullopt, eq->right.get()};
  // A bare word and a quoted string give the same value, so `metric = cosine` and `metric =
  // 'cosine'` are equivalent. The value keeps its letter case here; folding is left to the code
  // that interprets it.
  if (const auto* id = std::get_if<p::Identifier>(&eq->right->node)) {
    out.value = id->ident.value;
  } else if (const auto* literal = std::get_if<p::Literal>(&eq->right->node);
             literal && literal->kind == p::LiteralKind::String) {
    out.value = literal->text;
  }
  return out;
}

// The operator class is resolved after the loop, so when `ops` is repeated the last value counts.
// With no `ops` at all the result is JsonbOps. Letter case is ignored: 'JSONB_Path_Ops' selects
// JsonbPathOps.
SqlResult<GinOpClass> parse_gin_with_options(const p::ExprList& with) {
  std::optional<std::string> ops;
  for (const auto& e : with) {
    ASSIGN_OR_RETURN(auto option, read_with_option(e, "GIN"));
    if (option.key != "ops") {
      return refuse(
          fmt::format("GIN WITH option: unknown key '{}' (only 'ops' supported)", option.key));
    }
    if (!option.value) {
      return refuse_parse(fmt::format("GIN ops value must be a string literal, got: {}",
                                      p::render(*option.value_expr)));
    }
    ops = option.value;
  }
  if (!ops) return GinOpClass::JsonbOps;
  std::string folded = lower(*ops);
  if (folded == "jsonb_ops") return GinOpClass::JsonbOps;
  if (folded == "jsonb_path_ops") return GinOpClass::JsonbPathOps;
  return refuse(fmt::format("GIN opclass '{}'; supported: jsonb_ops, jsonb_path_ops", folded));
}

// The default "english" goes through the same resolver as a written name, so both give a value
// from one source. The result is narrowed to a byte, the form in which the FTS index kind carries
// it; resolved values therefore have to fit in eight bits.
SqlResult<std::uint8_t> parse_fts_with_options(const p::ExprList& with) {
  std::string config = "english";
  for (const auto& e : with) {
    ASSIGN_OR_RETURN(auto option, read_with_option(e, "FTS"));
    if (option.key != "config") {
      return refuse(
          fmt::format("FTS WITH option: unknown key '{}' (only 'config' supported)", option.key));
    }
    if (!option.value) {
      return refuse_parse(fmt::format("FTS config value must be a string literal, got: {}",
                                      p::render(*option.value_expr)));
    }
    config = *option.value;
  }
  ASSIGN_OR_RETURN(auto resolved, resolve_text_search_config(config));
  return static_cast<std::uint8_t>(resolved);
}

struct AnnWithOptions {
  AnnMetric metric = AnnMetric::L2;
  std::vector<std::string> filters;
};

// Reads the metric and the filter columns in any order. The value is checked before the key, so
// `foo = 5` is reported as a bad value and `foo = 'x'` as an unknown key. An absent metric leaves
// L2.
SqlResult<AnnWithOptions> parse_ann_with_options(const p::ExprList& with) {
  AnnWithOptions out;
  std::optional<std::string> metric;
  for (const auto& e : with) {
    ASSIGN_OR_RETURN(auto option, read_with_option(e, "ANN"));
    if (!option.value) {
      return refuse_parse(fmt::format("ANN '{}' value must be a string literal, got: {}",
                                      option.key, p::render(*option.value_expr)));
    }
    if (option.key == "metric") {
      metric = option.value;
    } else if (option.key == "filters") {
      // A repeated `filters` option replaces the earlier list instead of adding to it.
      out.filters.clear();
      std::string_view rest = *option.value;
      // Splits at commas, trims ASCII spaces and drops empty pieces: 'Tenant, ,Region ' gives the
      // pieces "Tenant", " " and "Region ", and stores "tenant" and "region". The views refer to
      // option.value, which lives through this iteration, and lower() yields the strings that are
      // kept.
      while (true) {
        auto comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        while (!piece.empty() && base::is_ascii_space(piece.front())) {
          piece.remove_prefix(1);
        }
        while (!piece.empty() && base::is_ascii_space(piece.back())) {
          piece.remove_suffix(1);
        }
        if (!piece.empty()) out.filters.push_back(lower(piece));
        // The last piece has no comma after it, and substr with npos has already taken the whole
        // remainder. The exit must come before remove_prefix: npos + 1 wraps to 0, so nothing
        // would be removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else {
      return refuse(fmt::format("ANN WITH option: unknown key '{}' (supported: metric, filters)",
                                option.key));
    }
  }
  if (metric) {
    std::string folded = lower(*metric);
    if (folded == "l2") {
      out.metric = AnnMetric::L2;
    } else if (folded == "ip" || folded == "inner" || folded == "inner_product") {
      out.metric = AnnMetric::Inner;
    } else if (folded == "cosine") {
      out.metric = AnnMetric::Cosine;
    } else {
      return refuse(fmt::format("ANN metric '{}'; supported: l2, inner, cosine", folded));
    }
  }
  return out;
}

// Gives the method name as error messages show it. Unquoted `gist` becomes "GIST", while quoted
// "gist" and an unknown name such as `rtree` keep their spelling, since quoting takes a name out
// of the built-in set.
std::string method_text(const p::Ident& method) {
  static constexpr std::string_view kBuiltIn[] = {"BTREE", "HASH",  "GIST", "SPGIST",
                                                  "BRIN",  "BLOOM", "GIN"};
  std::string folded = upper(method.value);
  for (std::string_view name : kBuiltIn) {
    if (method.quote == 0 && folded == name) return folded;
  }
  return method.value;
}

}  // namespace

// Columns are converted before table constraints because a table-level PRIMARY KEY updates entries
// already in out.columns. The constraint lists therefore start with what was written inline, in
// column order, followed by the table-level constraints.
SqlResult<Statement> convert_create_table(const parser::CreateTableStmt& create) {
  CreateTableStmt out;
  out.name = p::object_name_text(create.name);
  out.if_not_exists = create.if_not_exists;
  out.strict = create.strict;
  out.temporary = create.temporary;
  for (const auto& def : create.columns) {
    ASSIGN_OR_RETURN(auto column, convert_column_def(def));
    if (column.primary_key) out.primary_key.push_back(column.spec.name);
    if (column.foreign_key) out.foreign_keys.push_back(std::move(*column.foreign_key));
    // A column that is both PRIMARY KEY and UNIQUE is recorded only as a key; no separate unique
    // index is added. convert_alter_table does the same for ADD COLUMN.
    if (column.unique && !column.primary_key) {
      out.unique_indices.push_back(std::move(*column.unique));
    }
    // The spec is moved away last, because the primary key entry above still reads its name.
    out.columns.push_back(std::move(column.spec));
  }
  for (const auto& constraint : create.constraints) {
    std::optional<std::string> name;
    if (constraint.name) name = constraint.name->value;
    using Kind = p::TableConstraint::Kind;
    switch (constraint.kind) {
      case Kind::Unique: {
        if (constraint.nulls_distinct == false) return refuse("UNIQUE NULLS NOT DISTINCT");
        UniqueIndexDef unique{std::move(name), {}};
        for (const auto& key : constraint.columns) {
          if (const auto* id = std::get_if<p::Identifier>(&key.expr.node)) {
            unique.columns.push_back(lower(id->ident.value));
          }
        }
        if (!unique.columns.empty()) out.unique_indices.push_back(std::move(unique));
        break;
      }
      case Kind::PrimaryKey:
        for (const auto& key : constraint.columns) {
          const auto* id = std::get_if<p::Identifier>(&key.expr.node);
          if (!id) continue;
          out.primary_key.push_back(id->ident.value);
          for (auto& column : out.columns) {
            if (column.name == id->ident.value) {
              // Sets the same two fields that an inline PRIMARY KEY sets in convert_column_def, so
              // both ways of writing the key leave the column not nullable and marked.
              column.nullable = false;
              column.is_primary_key = true;
              break;
            }
          }
        }
        break;
      case Kind::ForeignKey:
        // The columns are lowered just as an inline REFERENCES lowers its single column, so later
        // code sees one form for both.
        out.foreign_keys.push_back(
            foreign_key(std::move(name), lowered(constraint.fk_columns), constraint.references));
        break;
      case Kind::Check: {
        std::string sql = p::render(*constraint.check);
        ASSIGN_OR_RETURN(auto expr, convert_expr(*constraint.check));
        if (contains_subquery(expr)) return refuse("subquery in CHECK constraint");
        out.check_constraints.push_back(
            TableCheckConstraint{std::move(name), std::move(expr), std::move(sql)});
        break;
      }
    }
  }
  return Statement{std::move(out)};
}

// Builds three parallel lists, columns, key_exprs and collations, which must gain exactly one
// entry each per key. For `(a, b + 1)` the first key stores "a", an empty expression and
// kNoCollationByte; the second stores the rendered text of `b + 1`, the converted expression and
// kNoCollationByte. A new branch that skips one of the lists would shift the later keys against
// each other.
SqlResult<Statement> convert_create_index(const parser::CreateIndexStmt& create) {
  if (create.nulls_distinct == false) return refuse("UNIQUE NULLS NOT DISTINCT");
  if (!create.name) return refuse_parse("index name required");
  CreateIndexStmt out;
  out.index_name = p::object_name_text(*create.name);
  out.table_name = p::object_name_text(create.table);
  out.unique = create.unique;
  out.if_not_exists = create.if_not_exists;
  out.concurrently = create.concurrently;
  for (const auto& key : create.columns) {
    // Outer nesting is stripped first, so a column written in parentheses is still indexed as a
    // column and not as an expression.
    const p::Expr& e = unwrap_nested(key.expr);
    if (const auto* id = std::get_if<p::Identifier>(&e.node)) {
      out.columns.push_back(id->ident.value);
      out.key_exprs.emplace_back();
      out.collations.push_back(kNoCollationByte);
      continue;
    }
    const p::Expr* expression = &e;
    std::uint8_t collation_byte = kNoCollationByte;
    if (const auto* collate = std::get_if<p::Collate>(&e.node)) {
      ASSIGN_OR_RETURN(auto collation, convert_collation(collate->collation));
      // COLLATE directly over a column remains a column key and may name any collation that
      // convert_collation accepts. Only expression keys go on to the BINARY restriction below.
      if (const auto* id = std::get_if<p::Identifier>(&collate->expr->node)) {
        out.columns.push_back(id->ident.value);
        out.key_exprs.emplace_back();
        out.collations.push_back(static_cast<std::uint8_t>(collation));
        continue;
      }
      if (collation != Collation::Binary) {
        return refuse("expression index keys require BINARY collation");
      }
      // From here on the key is the operand alone, so the stored text and expression leave out the
      // COLLATE clause; the collation byte records that BINARY was written.
      expression = collate->expr.get();
      collation_byte = static_cast<std::uint8_t>(Collation::Binary);
    }
    std::string sql = p::render(*expression);
    ASSIGN_OR_RETURN(auto converted, convert_expr(*expression));
    TRY(check_expr_deterministic(converted, "index expression"));
    // The text is copied here and moved on the next line. Swapping the two would push a moved-from
    // string as the column entry.
    out.columns.push_back(sql);
    out.key_exprs.push_back(IndexKeyExpr{std::move(converted), std::move(sql)});
    out.collations.push_back(collation_byte);
  }
  if (out.columns.empty()) return refuse_parse("index must have at least one column");
  if (create.predicate) {
    ASSIGN_OR_RETURN(auto predicate, convert_expr(*create.predicate));
    // Two checks share one message. restriction holds the words that end it, and determinism is
    // examined only if the first check found nothing, so a predicate with both problems reports
    // the first.
    ASSIGN_OR_RETURN(auto restriction, find_predicate_restriction(predicate));
    if (!restriction) {
      ASSIGN_OR_RETURN(auto use, find_nondeterministic_use(predicate));
      if (use.kind == NondeterministicUse::Kind::Volatile) {
        restriction = "non-deterministic functions";
      } else if (use.kind == NondeterministicUse::Kind::SessionTimeZone) {
        restriction = "session-time-zone-dependent JSON path evaluation";
      }
    }
    if (restriction) {
      return refuse(fmt::format("partial index predicate cannot contain {}", *restriction));
    }
    out.predicate_sql = p::render(*create.predicate);
    out.predicate_expr = std::move(predicate);
  }
  // Stays in force when no method is written or when it is an unquoted `btree` in any letter case.
  // The branches below replace it for the inverted kinds.
  out.kind = IndexKind{IndexKind::BTree{}};
  if (create.method &&
      !(create.method->quote == 0 && ascii_iequals(create.method->value, "btree"))) {
    const std::string& method = create.method->value;
    // As in method_text, a built-in name counts only when unquoted, so a quoted "gin" is refused.
    // ANN and FTS are not in that built-in list and match with or without quotes.
    if (create.method->quote == 0 && ascii_iequals(method, "gin")) {
      ASSIGN_OR_RETURN(auto op_class, parse_gin_with_options(create.with));
      out.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Gin{op_class}}}};
    } else if (ascii_iequals(method, "ann")) {
      ASSIGN_OR_RETURN(auto ann, parse_ann_with_options(create.with));
      out.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Ann{ann.metric}}}};
      out.ann_filter_cols = std::move(ann.filters);
    } else if (ascii_iequals(method, "fts")) {
      ASSIGN_OR_RETURN(auto config, parse_fts_with_options(create.with));
      out.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Fts{config}}}};
    } else {
      return refuse(fmt::format("index method {}; supported: BTREE, GIN, FTS, ANN",
                                method_text(*create.method)));
    }
  }
  return Statement{std::move(out)};
}

// Converts a statement with exactly one operation; none or several are refused before the
// operation is read.
SqlResult<Statement> convert_alter_table(const parser::AlterTableStmt& alter) {
  std::string table = p::object_name_text(alter.name);
  if (alter.operations.size() != 1) return refuse("ALTER TABLE with multiple operations");
  const auto& op = alter.operations.front();
  using Kind = p::AlterTableOperation::Kind;
  // The initial alternative only gives the object a value to start from. Each supported case
  // assigns node, and the default case returns, so a new case must assign it too or the statement
  // would enable all triggers.
  AlterTableOp converted{AlterTableOp::EnableAllTriggers{}};
  switch (op.kind) {
    case Kind::AddColumn: {
      ASSIGN_OR_RETURN(auto column, convert_column_def(op.column));
      // A column's own CHECK, DEFAULT and key mark travel inside the spec; the foreign key and
      // unique index are passed beside it because they belong to the table.
      converted.node = AlterTableOp::AddColumn{
          std::move(column.spec), std::move(column.foreign_key), op.if_not_exists,
          column.primary_key ? std::nullopt : std::move(column.unique)};
      break;
    }
    case Kind::DropColumn:
      if (op.names.size() != 1) return refuse("DROP COLUMN with multiple columns");
      converted.node = AlterTableOp::DropColumn{op.names[0].value, op.if_exists};
      break;
    case Kind::RenameColumn:
      converted.node = AlterTableOp::RenameColumn{op.names[0].value, op.names[1].value};
      break;
    case Kind::RenameTable:
      converted.node = AlterTableOp::RenameTable{p::object_name_text(op.new_table_name)};
      break;
    case Kind::EnableTrigger:
    case Kind::DisableTrigger: {
      bool enable = op.kind == Kind::EnableTrigger;
      const std::string& name = op.names[0].value;
      // ALL is recognised in any letter case and selects the operation without a name. Other names
      // are lowered, so `ENABLE TRIGGER Audit` becomes EnableTrigger{"audit"}.
      if (ascii_iequals(name, "all")) {
        if (enable) {
          converted.node = AlterTableOp::EnableAllTriggers{};
        } else {
          converted.node = AlterTableOp::DisableAllTriggers{};
        }
      } else if (enable) {
        converted.node = AlterTableOp::EnableTrigger{lower(name)};
      } else {
        converted.node = AlterTableOp::DisableTrigger{lower(name)};
      }
      break;
    }
    default:
      return refuse(fmt::format("ALTER TABLE operation: {}", p::render(op)));
  }
  return Statement{AlterTableStmt{std::move(table), std::move(converted)}};
}

// Converts the clauses one by one and stops at the first that is refused. Timing comes before
// granularity because the INSTEAD OF rule reads out.timing.
SqlResult<Statement> convert_create_trigger(const parser::CreateTriggerStmt& create) {
  CreateTriggerStmt out;
  out.name = p::object_name_text(create.name);
  out.target = p::object_name_text(create.table);
  switch (create.timing) {
    case p::TriggerTiming::None:
      return refuse_parse("CREATE TRIGGER requires BEFORE, AFTER, or INSTEAD OF");
    case p::TriggerTiming::Before:
      out.timing = TriggerTiming::Before;
      break;
    case p::TriggerTiming::After:
      out.timing = TriggerTiming::After;
      break;
    case p::TriggerTiming::InsteadOf:
      out.timing = TriggerTiming::InsteadOf;
      break;
  }
  if (create.events.empty()) {
    return refuse_parse("CREATE TRIGGER requires at least one event (INSERT/UPDATE/DELETE)");
  }
  for (const auto& event : create.events) {
    switch (event.kind) {
      case p::TriggerEventKind::Insert:
        out.events.push_back(TriggerEvent{TriggerEvent::Kind::Insert, {}});
        break;
      case p::TriggerEventKind::Update:
        // UPDATE alone carries a column list, lowered here; it is empty when the parser supplied
        // no columns. INSERT and DELETE pass an empty list.
        out.events.push_back(TriggerEvent{TriggerEvent::Kind::Update, lowered(event.columns)});
        break;
      case p::TriggerEventKind::Delete:
        out.events.push_back(TriggerEvent{TriggerEvent::Kind::Delete, {}});
        break;
      case p::TriggerEventKind::Truncate:
        return refuse("TRUNCATE triggers are not supported");
    }
  }
  // Only an explicit statement-level clause changes granularity; otherwise the default of
  // CreateTriggerStmt stays.
  if (create.for_each == p::TriggerFor::Statement) {
    if (out.timing == TriggerTiming::InsteadOf) {
      return refuse("INSTEAD OF triggers must be FOR EACH ROW");
    }
    out.granularity = TriggerGranularity::ForEachStatement;
  }
  if (!create.referencing.empty()) {
    // Each entry sets the new or the old alias according to is_new, so the two may come in either
    // order and one may stay unset. Without a REFERENCING clause out.referencing itself stays
    // unset.
    TransitionTables tables;
    for (const auto& entry : create.referencing) {
      (entry.is_new ? tables.new_table_alias : tables.old_table_alias) =
          p::object_name_text(entry.name);
    }
    out.referencing = std::move(tables);
  }
  if (create.when) {
    ASSIGN_OR_RETURN(auto when, convert_expr(*create.when));
    out.when_expr = std::move(when);
    out.when_sql = p::render(*create.when);
  }
  // A statement body is required and the EXECUTE form is refused, which also makes the dereference
  // of create.body below valid.
  if (!create.body || create.execute) {
    return refuse_parse("CREATE TRIGGER body must contain BEGIN ... END or one or more statements");
  }
  for (const auto& statement : *create.body) {
    ASSIGN_OR_RETURN(auto converted, convert_statement(statement));
    out.body.push_back(std::move(converted));
    // The separator is written before every statement but the first: the size is tested after the
    // push, so it exceeds 1 from the second statement on. Bodies A and B give "A;B", with no
    // trailing semicolon.
    if (out.body.size() > 1) out.body_sql += ';';
    out.body_sql += p::render(statement);
  }
  out.if_not_exists = create.if_not_exists;
  return Statement{std::move(out)};
}

}  // namespace keldorn::sql
