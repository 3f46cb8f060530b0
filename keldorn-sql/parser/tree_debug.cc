/*
 * Turns a parsed expression, query or statement into nested text, such as `Collate { expr: ...,
 * collation: NoCase }`. A debug_string overload creates an empty string and lends it to a Writer,
 * whose put overloads append to it while they walk the tree from parent to child. The static type
 * of a member selects its overload, and the shared helpers record and tuple give nodes the form
 * `Name { field: value }` or `Name(payload)`. Expressions, query bodies and statements pass
 * through platform::with_stack_headroom on the way down, because the tree can nest as deeply as
 * its input does. The string is the one piece of state, so the order of the calls is the order of
 * the text.
 */
#include "keldorn-sql/parser/tree_debug.h"

#include <fmt/format.h>

#include "keldorn-sql/types/value_format.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

// A present-or-absent child box, rendered None / Some(...).
template <typename T>
struct Optional {
  // Holds a reference to the tree's own box, so nothing is copied and the wrapper must not outlive
  // the node. It is a type of its own so that overload resolution can tell it from a plain Box,
  // which prints without Some(...).
  const Box<T>& box;
};

// The overloads call each other freely whatever their order in the class, since member bodies are
// compiled with the whole class in view. To support a new node type, add a put overload for it;
// the optional, box, list and pair forms then work for it too.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // ---- scalars
  void put(const std::string& text) {
    // Quotes the text and escapes the quote, the backslash, newline, tab and carriage return, so
    // a"b is written as "a\"b". Other bytes are copied unchanged, which keeps multi-byte UTF-8
    // characters intact.
    out_ += '"';
    for (char c : text) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          out_ += c;
      }
    }
    out_ += '"';
  }
  // A string literal given to put would land here and print true, because pointer to bool is a
  // standard conversion and ranks above the user-defined one to std::string. Fixed names are
  // therefore appended to out_ directly, or wrapped in std::string first.
  void put(bool b) { out_ += b ? "true" : "false"; }
  // The integer overloads take exact types. An argument of another integer type can be ambiguous
  // between them, so callers cast to std::uint64_t where the member's type may differ.
  void put(std::uint64_t n) { out_ += fmt::format("{}", n); }
  void put(std::int32_t n) { out_ += fmt::format("{}", n); }
  // fmt prints an unsigned char as a number, so 7 gives 7 and not a control character.
  void put(std::uint8_t n) { out_ += fmt::format("{}", n); }
  void put(const Value& v) { out_ += value_debug(v); }
  void put(DataType t) {
    // Only a vector type carries its dimension into the text: dim 3 gives Vector(3), while other
    // types print just their tag name.
    if (t.tag == ValueTag::Vector) {
      out_ += fmt::format("Vector({})", t.dim);
    } else {
      out_ += value_tag_name(t.tag);
    }
  }
  void put(Collation c) {
    static constexpr std::string_view kNames[] = {"Binary", "NoCase", "Rtrim", "IntervalLength"};
    // The value is used as an index, so the names must stay in the order of the enumerators. A
    // value of 4 or more prints as Binary.
    auto i = static_cast<std::size_t>(c);
    out_ += i < 4 ? kNames[i] : "Binary";
  }
  void put(BinaryOperator op) { out_ += binary_operator_name(op); }
  void put(UnaryOperator op) { out_ += unary_operator_name(op); }
  void put(Quantifier q) { out_ += q == Quantifier::Any ? "Any" : "All"; }
  void put(WindowFrameUnits u) {
    // The last name stands for whatever is not tested before it, so a further enumerator needs its
    // own test here. The other conditional chains among these enum overloads work the same way.
    out_ += u == WindowFrameUnits::Rows    ? "Rows"
            : u == WindowFrameUnits::Range ? "Range"
                                           : "Groups";
  }
  void put(CompoundOp op) {
    out_ += op == CompoundOp::Union       ? "Union"
            : op == CompoundOp::Intersect ? "Intersect"
                                          : "Except";
  }
  void put(JoinType t) {
    static constexpr std::string_view kNames[] = {"Inner", "Cross", "Left", "Right", "FullOuter"};
    // Indexed without a range check: the table needs one name per enumerator, in declaration
    // order, and must grow with JoinType. The FkAction table below has the same rule.
    out_ += kNames[static_cast<std::size_t>(t)];
  }
  void put(AccessMode m) {
    out_ += m == AccessMode::Default     ? "Default"
            : m == AccessMode::ReadWrite ? "ReadWrite"
                                         : "ReadOnly";
  }
  void put(GeneratedKind k) { out_ += k == GeneratedKind::Stored ? "Stored" : "Virtual"; }
  void put(FkAction a) {
    static constexpr std::string_view kNames[] = {"NoAction", "Restrict", "Cascade", "SetNull",
                                                  "SetDefault"};
    out_ += kNames[static_cast<std::size_t>(a)];
  }
  void put(TriggerTiming t) {
    out_ += t == TriggerTiming::Before  ? "Before"
            : t == TriggerTiming::After ? "After"
                                        : "InsteadOf";
  }
  void put(TriggerGranularity g) {
    out_ += g == TriggerGranularity::ForEachRow ? "ForEachRow" : "ForEachStatement";
  }

  // ---- containers
  template <typename T>
  void put(const std::optional<T>& v) {
    // The Some(...) wrapper keeps an absent value apart from a present one whose own text might be
    // None: an optional holding the string x prints Some("x").
    if (!v) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    put(*v);
    out_ += ')';
  }
  template <typename T>
  void put(const Optional<T>& v) {
    if (!v.box) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    put(*v.box);
    out_ += ')';
  }
  template <typename T>
  void put(const Box<T>& v) {
    // A box is transparent: its content prints as if it were stored in place, with no Some(...).
    // An empty box prints None instead of being dereferenced. Where a box means that a part may be
    // missing, the caller wraps it in Optional to show that.
    if (v) {
      put(*v);
    } else {
      out_ += "None";
    }
  }
  template <typename T>
  void put(const std::vector<T>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The separator goes before each element but the first, so an empty list prints [] and no
      // comma trails.
      if (i) out_ += ", ";
      put(list[i]);
    }
    out_ += ']';
  }
  template <typename A, typename B>
  void put(const std::pair<A, B>& pair) {
    out_ += '(';
    put(pair.first);
    out_ += ", ";
    put(pair.second);
    out_ += ')';
  }

  // ---- forms
  template <typename... Fields>
  void record(std::string_view name, const Fields&... fields) {
    out_ += name;
    // With an empty pack the name stands alone, without braces.
    if constexpr (sizeof...(Fields) > 0) {
      out_ += " { ";
      // The fold over the comma operator visits the fields from left to right, so they print in
      // the order of the arguments. They share this flag, which the first call to field clears:
      // two fields a and b give `Name { a: ..., b: ... }`.
      bool first = true;
      (field(first, fields), ...);
      out_ += " }";
    }
  }
  template <typename T>
  void tuple(std::string_view name, const T& payload) {
    // For nodes with a single unnamed payload. A payload that is itself a record keeps its own
    // name inside the parentheses.
    out_ += name;
    out_ += '(';
    put(payload);
    out_ += ')';
  }
  template <typename T>
  struct Field {
    std::string_view name;
    // A reference, often to a temporary such as Optional<Expr>{...} or the result of a cast. Such
    // a temporary lives until the end of the full expression, so a Field must be built inside the
    // record call that uses it and not be stored in a variable first.
    const T& value;
  };
  template <typename T>
  static Field<T> f(std::string_view name, const T& value) {
    return Field<T>{name, value};
  }

  // ---- tree nodes
  void put(const Expr& e) {
    // Child expressions come back through this overload, directly or by way of a box or list, so
    // each level of nesting gets the wrapper. Calling expr directly for a child would recurse
    // without it.
    platform::with_stack_headroom([&] { expr(e); });
  }
  void put(const OrderByItem& i) {
    record("OrderByItem", f("expr", i.expr), f("output_name", i.output_name),
           f("output_ordinal", opt_u64(i.output_ordinal)), f("descending", i.descending),
           f("nulls_first", i.nulls_first));
  }
  void put(const WindowFrameBound& b) {
    using K = WindowFrameBound::Kind;
    // The offset is read for Preceding and Following alone; the other three kinds print as a bare
    // name.
    switch (b.kind) {
      case K::UnboundedPreceding:
        out_ += "UnboundedPreceding";
        return;
      case K::Preceding:
        tuple("Preceding", b.offset);
        return;
      case K::CurrentRow:
        out_ += "CurrentRow";
        return;
      case K::Following:
        tuple("Following", b.offset);
        return;
      case K::UnboundedFollowing:
        out_ += "UnboundedFollowing";
        return;
    }
  }
  void put(const WindowFrame& w) {
    record("WindowFrame", f("units", w.units), f("start", w.start), f("end", w.end));
  }
  void put(const WindowSpec& s) {
    record("WindowSpec", f("partition_by", s.partition_by), f("order_by", s.order_by),
           f("frame", s.frame));
  }
  void put(const SelectItem& i) {
    // Only the Expr kind has members to show. The star forms print as bare names, and expr and
    // alias are not read for them.
    switch (i.kind) {
      case SelectItem::Kind::Expr:
        record("Expr", f("expr", i.expr), f("alias", i.alias));
        return;
      case SelectItem::Kind::AllColumns:
        out_ += "AllColumns";
        return;
      case SelectItem::Kind::AllFromOld:
        out_ += "AllFromOld";
        return;
      case SelectItem::Kind::AllFromNew:
        out_ += "AllFromNew";
        return;
    }
  }
  void put(const SelectBody& b) {
    // Queries can nest through derived tables with no Expr in between, so the wrapper around
    // expressions would not cover that recursion.
    platform::with_stack_headroom([&] {
      // The variant's alternatives are boxes. The `*box` inside decltype is not evaluated, so
      // working out T does not touch an empty box.
      std::visit(
          [&](const auto& box) {
            using T = std::decay_t<decltype(*box)>;
            // This name is the variant's, and the statement inside adds its own, so a plain query
            // reads Select(SelectStmt { ... }). Delete is the fallback for a type not tested here,
            // so a new alternative needs its own line.
            std::string_view name = std::is_same_v<T, SelectStmt>       ? "Select"
                                    : std::is_same_v<T, CompoundSelect> ? "Compound"
                                    : std::is_same_v<T, InsertStmt>     ? "Insert"
                                    : std::is_same_v<T, UpdateStmt>     ? "Update"
                                                                        : "Delete";
            tuple(name, box);
          },
          b.node);
    });
  }
  void put(const CteDefinition& c) {
    record("CteDefinition", f("name", c.name), f("column_aliases", c.column_aliases),
           f("body", c.body));
  }
  void put(const SelectQuery& q) {
    record("SelectQuery", f("ctes", q.ctes), f("recursive", q.recursive), f("body", q.body));
  }
  void put(const CompoundSelect& c) {
    record("CompoundSelect", f("op", c.op), f("all", c.all), f("left", c.left), f("right", c.right),
           f("order_by", c.order_by), f("limit", c.limit), f("offset", c.offset));
  }
  void put(const DerivedTable& d) {
    record("DerivedTable", f("query", d.query), f("lateral", d.lateral), f("alias", d.alias));
  }
  void put(const JsonTableColumn& c) {
    // Each kind prints just the members listed for it. A Nested column prints its own column list,
    // so the text nests as the columns do.
    switch (c.kind) {
      case JsonTableColumn::Kind::Named:
        record("Named", f("name", c.name), f("ty", c.ty), f("path", c.path), f("exists", c.exists));
        return;
      case JsonTableColumn::Kind::Ordinality:
        record("Ordinality", f("name", c.name));
        return;
      case JsonTableColumn::Kind::Nested:
        record("Nested", f("path", c.path), f("columns", c.columns));
        return;
    }
  }
  void put(const JsonTableSpec& j) {
    record("JsonTableSpec", f("source", j.source), f("root_path", j.root_path),
           f("columns", j.columns));
  }
  void put(const FromSource& s) {
    // Both members are boxes that may be empty. Without the Optional wrapper a present one would
    // print bare, unlike the Some(...) of other optional parts.
    record("FromSource", f("name", s.name), f("alias", s.alias), f("args", s.args),
           f("derived", Optional<DerivedTable>{s.derived}),
           f("json_table", Optional<JsonTableSpec>{s.json_table}));
  }
  void put(const JoinClause& j) {
    record("JoinClause", f("join_type", j.join_type), f("table", j.table),
           f("on_clause", j.on_clause));
  }
  void put(const SelectStmt& s) {
    // Fields are written even when absent, as None or [], so two dumps can be compared field by
    // field. Their order is not that of the SQL clauses: order_by, for one, comes before group_by.
    record("SelectStmt", f("columns", s.columns), f("from", s.from), f("from_alias", s.from_alias),
           f("from_subquery", Optional<DerivedTable>{s.from_subquery}), f("from_args", s.from_args),
           f("from_json_table", Optional<JsonTableSpec>{s.from_json_table}), f("joins", s.joins),
           f("distinct", s.distinct), f("where_clause", s.where_clause), f("order_by", s.order_by),
           f("limit", s.limit), f("offset", s.offset), f("group_by", s.group_by),
           f("having", s.having));
  }
  void put(const InsertSource& s) {
    // Whatever is not Values must be a SelectQuery, since std::get throws std::bad_variant_access
    // otherwise. A third alternative would need a branch before this fallback.
    if (const auto* values = std::get_if<InsertSource::Values>(&s.node)) {
      tuple("Values", values->rows);
    } else {
      tuple("Select", std::get<SelectQuery>(s.node));
    }
  }
  void put(const ConflictTarget& t) {
    if (const auto* columns = std::get_if<ConflictTarget::Columns>(&t.node)) {
      tuple("Columns", columns->names);
    } else {
      tuple("Constraint", std::get<ConflictTarget::Constraint>(t.node).name);
    }
  }
  void put(const ConflictAction& a) {
    // The test is for DoUpdate alone; any other alternative prints as DoNothing.
    if (const auto* update = std::get_if<ConflictAction::DoUpdate>(&a.node)) {
      record("DoUpdate", f("assignments", update->assignments),
             f("where_clause", update->where_clause));
    } else {
      out_ += "DoNothing";
    }
  }
  void put(const OnConflictClause& c) {
    record("OnConflictClause", f("target", c.target), f("action", c.action));
  }
  void put(const InsertStmt& s) {
    record("InsertStmt", f("table", s.table), f("columns", s.columns), f("source", s.source),
           f("on_conflict", s.on_conflict), f("returning", s.returning));
  }
  void put(const UpdateStmt& s) {
    record("UpdateStmt", f("table", s.table), f("assignments", s.assignments),
           f("where_clause", s.where_clause), f("returning", s.returning));
  }
  void put(const DeleteStmt& s) {
    record("DeleteStmt", f("table", s.table), f("where_clause", s.where_clause),
           f("returning", s.returning));
  }
  void put(const ColumnSpec& c) {
    // Default, check and generated expressions appear twice, once as a tree and once as SQL text,
    // so the two can be compared in one dump.
    record("ColumnSpec", f("name", c.name), f("data_type", c.data_type), f("nullable", c.nullable),
           f("is_primary_key", c.is_primary_key), f("default_expr", c.default_expr),
           f("default_sql", c.default_sql), f("check_expr", c.check_expr),
           f("check_sql", c.check_sql), f("check_name", c.check_name),
           f("generated_expr", c.generated_expr), f("generated_sql", c.generated_sql),
           f("generated_kind", c.generated_kind), f("collation", c.collation));
  }
  void put(const ForeignKeyDef& k) {
    record("ForeignKeyDef", f("name", k.name), f("columns", k.columns),
           f("foreign_table", k.foreign_table), f("referred_columns", k.referred_columns),
           f("on_delete", k.on_delete), f("on_update", k.on_update), f("deferrable", k.deferrable),
           f("initially_deferred", k.initially_deferred));
  }
  void put(const UniqueIndexDef& u) {
    record("UniqueIndexDef", f("name", u.name), f("columns", u.columns));
  }
  void put(const TableCheckConstraint& c) {
    record("TableCheckConstraint", f("name", c.name), f("expr", c.expr), f("sql", c.sql));
  }
  void put(const CreateTableStmt& s) {
    record("CreateTableStmt", f("name", s.name), f("columns", s.columns),
           f("primary_key", s.primary_key), f("if_not_exists", s.if_not_exists),
           f("check_constraints", s.check_constraints), f("foreign_keys", s.foreign_keys),
           f("unique_indices", s.unique_indices), f("strict", s.strict),
           f("temporary", s.temporary));
  }
  void put(const IndexKeyExpr& k) {
    // Prints as an unlabelled pair, (expression, "sql text"). The pair's members are references,
    // so the expression tree is not copied just to be printed.
    put(std::pair<const Expr&, const std::string&>(k.expr, k.sql));
  }
  void put(const IndexKind& k) {
    // Must come before the std::get below, which throws when the variant does not hold Inverted.
    if (k.is_btree()) {
      out_ += "BTree";
      return;
    }
    const auto& inverted = std::get<IndexKind::Inverted>(k.node).kind;
    // The parentheses are written by hand around the visit because the payload's form depends on
    // the alternative. Results look like Inverted(Gin("JsonbOps")) or Inverted(Ann { metric: L2
    // }).
    out_ += "Inverted(";
    std::visit(
        [&](const auto& kind) {
          using T = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<T, InvertedKind::Gin>) {
            // The std::string wrapper is needed: a bare literal would pick the bool overload of
            // put and print Gin(true).
            tuple("Gin", kind.op_class == GinOpClass::JsonbOps ? std::string("JsonbOps")
                                                               : std::string("JsonbPathOps"));
          } else if constexpr (std::is_same_v<T, InvertedKind::Fts>) {
            record("Fts", f("config_id", kind.config_id));
          } else {
            static constexpr std::string_view kNames[] = {"L2", "Inner", "Cosine"};
            // Written out instead of using record, because a metric name passed as a std::string
            // would come out in quotes. The metric value indexes kNames, so the names follow the
            // enumerator order.
            out_ += "Ann { metric: ";
            out_ += kNames[static_cast<std::size_t>(kind.metric)];
            out_ += " }";
          }
        },
        inverted.node);
    out_ += ')';
  }
  void put(const CreateIndexStmt& s) {
    record("CreateIndexStmt", f("index_name", s.index_name), f("table_name", s.table_name),
           f("columns", s.columns), f("key_exprs", s.key_exprs), f("unique", s.unique),
           f("if_not_exists", s.if_not_exists), f("predicate_sql", s.predicate_sql),
           f("predicate_expr", s.predicate_expr), f("collations", s.collations), f("kind", s.kind),
           f("ann_filter_cols", s.ann_filter_cols), f("concurrently", s.concurrently));
  }
  void put(const AlterTableOp& op) {
    // The branch is chosen at compile time for each alternative. The final else reads no member,
    // so an alternative without a branch of its own would still compile and print
    // DisableAllTriggers; add new ones before it.
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          using A = AlterTableOp;
          if constexpr (std::is_same_v<T, A::AddColumn>) {
            record("AddColumn", f("column", n.column), f("foreign_key", n.foreign_key),
                   f("if_not_exists", n.if_not_exists), f("unique", n.unique));
          } else if constexpr (std::is_same_v<T, A::DropColumn>) {
            record("DropColumn", f("name", n.name), f("if_exists", n.if_exists));
          } else if constexpr (std::is_same_v<T, A::RenameColumn>) {
            record("RenameColumn", f("old_name", n.old_name), f("new_name", n.new_name));
          } else if constexpr (std::is_same_v<T, A::RenameTable>) {
            record("RenameTable", f("new_name", n.new_name));
          } else if constexpr (std::is_same_v<T, A::EnableTrigger>) {
            record("EnableTrigger", f("name", n.name));
          } else if constexpr (std::is_same_v<T, A::DisableTrigger>) {
            record("DisableTrigger", f("name", n.name));
          } else if constexpr (std::is_same_v<T, A::EnableAllTriggers>) {
            out_ += "EnableAllTriggers";
          } else {
            out_ += "DisableAllTriggers";
          }
        },
        op.node);
  }
  void put(const AlterTableStmt& s) {
    record("AlterTableStmt", f("table", s.table), f("op", s.op));
  }
  void put(const TriggerEvent& e) {
    // Only an update event has a column list, shown as Update([...]) and left as Update([]) when
    // no columns are named.
    switch (e.kind) {
      case TriggerEvent::Kind::Insert:
        out_ += "Insert";
        return;
      case TriggerEvent::Kind::Update:
        tuple("Update", e.columns);
        return;
      case TriggerEvent::Kind::Delete:
        out_ += "Delete";
        return;
    }
  }
  void put(const TransitionTables& t) {
    record("TransitionTables", f("new_table_alias", t.new_table_alias),
           f("old_table_alias", t.old_table_alias));
  }
  void put(const CreateTriggerStmt& s) {
    record("CreateTriggerStmt", f("name", s.name), f("timing", s.timing), f("events", s.events),
           f("target", s.target), f("granularity", s.granularity), f("referencing", s.referencing),
           f("when_sql", s.when_sql), f("when_expr", s.when_expr), f("body_sql", s.body_sql),
           f("body", s.body), f("if_not_exists", s.if_not_exists));
  }
  void put(const TimezoneSetting& z) {
    // The last branch reads n.seconds, so a new alternative without that member stops the build
    // here instead of printing under the wrong name.
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, TimezoneSetting::Default>) {
            out_ += "Default";
          } else if constexpr (std::is_same_v<T, TimezoneSetting::Local>) {
            out_ += "Local";
          } else if constexpr (std::is_same_v<T, TimezoneSetting::Named>) {
            tuple("Named", n.name);
          } else {
            tuple("OffsetSeconds", n.seconds);
          }
        },
        z.node);
  }
  void put(const ReindexTarget& t) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ReindexTarget::All>) {
            out_ += "All";
          } else if constexpr (std::is_same_v<T, ReindexTarget::Table>) {
            tuple("Table", n.name);
          } else if constexpr (std::is_same_v<T, ReindexTarget::Index>) {
            tuple("Index", n.name);
          } else {
            tuple("TableOrIndex", n.name);
          }
        },
        t.node);
  }
  void put(const Statement& s) {
    // An Explain prints its inner member through put, so a statement can lead back here; the
    // private statement method is meant to be entered by this route.
    platform::with_stack_headroom([&] { statement(s); });
  }

 private:
  static std::optional<std::uint64_t> opt_u64(const std::optional<std::size_t>& v) {
    // std::size_t and std::uint64_t may be distinct types of equal width, and put would then be
    // ambiguous for the former. An empty optional stays empty, so a missing ordinal prints None
    // and not 0.
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
  }

  template <typename T>
  void field(bool& first, const Field<T>& fld) {
    // The name is appended raw, without quotes, and the value goes to the put overload for T, so
    // this is where the recursion into children happens.
    if (!first) out_ += ", ";
    first = false;
    out_ += fld.name;
    out_ += ": ";
    put(fld.value);
  }

  void statement(const Statement& s) {
    // The kind name is the outer label. Statements with a struct of their own then add its name,
    // so a truncate reads as the kind name followed by (TruncateStmt { tables: [...] }).
    std::string_view name = statement_kind_name(s.kind());
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          using S = Statement;
          if constexpr (std::is_same_v<T, S::Begin>) {
            record(name, f("access_mode", n.access_mode));
          } else if constexpr (std::is_same_v<T, S::Commit> || std::is_same_v<T, S::Rollback>) {
            out_ += name;
          } else if constexpr (std::is_same_v<T, S::Savepoint> ||
                               std::is_same_v<T, S::ReleaseSavepoint> ||
                               std::is_same_v<T, S::RollbackTo>) {
            tuple(name, n.name);
          } else if constexpr (std::is_same_v<T, S::SetTimezone>) {
            record(name, f("zone", n.zone), f("local", n.local));
          } else if constexpr (std::is_same_v<T, S::Explain>) {
            record(name, f("inner", n.inner), f("analyze", n.analyze));
          } else if constexpr (std::is_same_v<T, DropTableStmt>) {
            tuple(name, Rec<T>{n});
          } else {
            // Wrapping n in Rec sends it to the put overload below, which holds the record forms
            // of the small statements and passes the rest on to their own overloads.
            tuple(name, Rec<T>{n});
          }
        },
        s.node);
  }

  // A tag around a reference, so that one template can list the statement types that have no put
  // overload of their own. It can be declared after its use in statement because member bodies see
  // the complete class.
  template <typename T>
  struct Rec {
    const T& value;
  };

 public:
  template <typename T>
  void put(const Rec<T>& r) {
    const T& n = r.value;
    if constexpr (std::is_same_v<T, DropTableStmt>) {
      record("DropTableStmt", f("name", n.name), f("if_exists", n.if_exists));
    } else if constexpr (std::is_same_v<T, DropIndexStmt>) {
      record("DropIndexStmt", f("index_name", n.index_name), f("if_exists", n.if_exists));
    } else if constexpr (std::is_same_v<T, DropViewStmt>) {
      record("DropViewStmt", f("name", n.name), f("if_exists", n.if_exists));
    } else if constexpr (std::is_same_v<T, DropMatviewStmt>) {
      record("DropMatviewStmt", f("name", n.name), f("if_exists", n.if_exists),
             f("cascade", n.cascade));
    } else if constexpr (std::is_same_v<T, DropTriggerStmt>) {
      record("DropTriggerStmt", f("name", n.name), f("table", n.table),
             f("if_exists", n.if_exists));
    } else if constexpr (std::is_same_v<T, TruncateStmt>) {
      record("TruncateStmt", f("tables", n.tables));
    } else if constexpr (std::is_same_v<T, CreateViewStmt>) {
      record("CreateViewStmt", f("name", n.name), f("sql", n.sql),
             f("column_aliases", n.column_aliases), f("or_replace", n.or_replace),
             f("if_not_exists", n.if_not_exists));
    } else if constexpr (std::is_same_v<T, CreateMatviewStmt>) {
      record("CreateMatviewStmt", f("name", n.name), f("select_sql", n.select_sql),
             f("select_parsed", n.select_parsed), f("with_data", n.with_data),
             f("if_not_exists", n.if_not_exists));
    } else if constexpr (std::is_same_v<T, RefreshMatviewStmt>) {
      record("RefreshMatviewStmt", f("name", n.name), f("concurrently", n.concurrently));
    } else {
      // Types such as CreateTableStmt or InsertStmt arrive here and use their own overloads. The
      // call passes n and not r, since passing r would select this same template again without
      // end.
      put(n);
    }
  }

 private:
  void expr(const Expr& e) {
    // The label comes from the node's kind while the shape comes from its type. A new alternative
    // therefore needs a name in expr_kind_name and a branch here.
    std::string_view name = expr_kind_name(e.kind());
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          using E = Expr;
          if constexpr (std::is_same_v<T, E::Literal>) {
            tuple(name, n.value);
          } else if constexpr (std::is_same_v<T, E::BoundColumn>) {
            record(name, f("value", n.value), f("collation", n.collation));
          } else if constexpr (std::is_same_v<T, E::InputRef>) {
            // The cast gives put exactly the type of its std::uint64_t overload, whatever integer
            // type the index has.
            record(name, f("index", static_cast<std::uint64_t>(n.index)),
                   f("collation", n.collation));
          } else if constexpr (std::is_same_v<T, E::Column>) {
            tuple(name, n.name);
          } else if constexpr (std::is_same_v<T, E::QualifiedColumn>) {
            record(name, f("table", n.table), f("column", n.column));
          } else if constexpr (std::is_same_v<T, E::BinaryOp>) {
            record(name, f("left", n.left), f("op", n.op), f("right", n.right));
          } else if constexpr (std::is_same_v<T, E::UnaryOp>) {
            record(name, f("op", n.op), f("expr", n.expr));
          } else if constexpr (std::is_same_v<T, E::IsNull> || std::is_same_v<T, E::IsNotNull>) {
            tuple(name, n.expr);
          } else if constexpr (std::is_same_v<T, E::Function>) {
            record(name, f("name", n.name), f("args", n.args), f("distinct", n.distinct),
                   f("filter", Optional<Expr>{n.filter}));
          } else if constexpr (std::is_same_v<T, E::CountStar>) {
            out_ += name;
          } else if constexpr (std::is_same_v<T, E::InSubquery>) {
            record(name, f("expr", n.expr), f("subquery", n.subquery), f("negated", n.negated));
          } else if constexpr (std::is_same_v<T, E::InList>) {
            record(name, f("expr", n.expr), f("list", n.list), f("negated", n.negated));
          } else if constexpr (std::is_same_v<T, E::Exists>) {
            record(name, f("subquery", n.subquery), f("negated", n.negated));
          } else if constexpr (std::is_same_v<T, E::ScalarSubquery>) {
            tuple(name, n.subquery);
          } else if constexpr (std::is_same_v<T, E::InSet>) {
            // The values are copied into a vector because put has a list form for vectors. A null
            // values pointer leaves it empty and prints []. The vector is a named local, so it
            // outlives the Field that refers to it.
            std::vector<Value> members;
            if (n.values) members.assign(n.values->values().begin(), n.values->values().end());
            record(name, f("expr", n.expr), f("values", members),
                   f("families", static_cast<std::uint64_t>(n.families)), f("has_null", n.has_null),
                   f("negated", n.negated), f("collation", n.collation));
          } else if constexpr (std::is_same_v<T, E::Between>) {
            record(name, f("expr", n.expr), f("low", n.low), f("high", n.high),
                   f("negated", n.negated));
          } else if constexpr (std::is_same_v<T, E::IsDistinctFrom>) {
            record(name, f("left", n.left), f("right", n.right), f("negated", n.negated));
          } else if constexpr (std::is_same_v<T, E::Like>) {
            record(name, f("expr", n.expr), f("pattern", n.pattern),
                   f("escape", Optional<Expr>{n.escape}), f("negated", n.negated));
          } else if constexpr (std::is_same_v<T, E::Case>) {
            // The operand is absent in the CASE WHEN form, which then shows operand: None; a
            // missing ELSE shows else_result: None.
            record(name, f("operand", Optional<Expr>{n.operand}), f("conditions", n.conditions),
                   f("else_result", Optional<Expr>{n.else_result}));
          } else if constexpr (std::is_same_v<T, E::Coalesce>) {
            tuple(name, n.args);
          } else if constexpr (std::is_same_v<T, E::Cast>) {
            record(name, f("expr", n.expr), f("data_type", n.data_type));
          } else if constexpr (std::is_same_v<T, E::Parameter>) {
            tuple(name, n.index);
          } else if constexpr (std::is_same_v<T, E::WindowFunction>) {
            record(name, f("name", n.name), f("args", n.args), f("spec", n.spec));
          } else if constexpr (std::is_same_v<T, E::Collate>) {
            record(name, f("expr", n.expr), f("collation", n.collation));
          } else if constexpr (std::is_same_v<T, E::TypedNullRecord>) {
            tuple(name, n.name);
          } else if constexpr (std::is_same_v<T, E::ArrayLiteral>) {
            tuple(name, n.elements);
          } else {
            // Remaining alternatives must have left, op, quantifier and right, or this branch does
            // not compile. It repeats the layout of record by hand because the right side is a
            // variant that needs its own choice of label.
            out_ += name;
            out_ += " { left: ";
            put(n.left);
            out_ += ", op: ";
            put(n.op);
            out_ += ", quantifier: ";
            put(n.quantifier);
            out_ += ", right: ";
            // The right side is either a subquery or an array expression. The std::get in the
            // other case throws if the variant holds neither box type.
            if (const auto* sub = std::get_if<Box<SelectStmt>>(&n.right.node)) {
              tuple("Subquery", *sub);
            } else {
              tuple("Array", std::get<Box<Expr>>(n.right.node));
            }
            out_ += " }";
          }
        },
        e.node);
  }

  // Borrowed from the caller and only appended to here, so the string must outlive the Writer, and
  // text already in it is kept.
  std::string& out_;
};

}  // namespace

// The Writer is a temporary that is gone by the end of the statement, before its target string is
// returned.
std::string debug_string(const Expr& expr) {
  std::string out;
  Writer(out).put(expr);
  return out;
}

// The query itself has no stack wrapper; its body and any expressions inside bring their own.
std::string debug_string(const SelectQuery& query) {
  std::string out;
  Writer(out).put(query);
  return out;
}

// Enters through the public put overload, so the outermost statement already runs under the stack
// wrapper.
std::string debug_string(const Statement& statement) {
  std::string out;
  Writer(out).put(statement);
  return out;
}

}  // namespace keldorn::sql
