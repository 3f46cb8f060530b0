// EXPLAIN names the join that runs: every comma or CROSS JOIN item of the SQL scripts
// that a WHERE equality between it and an item before it keys explains as its JOIN ...
// ON twin, the equalities moved into the ON condition. Each script is replayed on a
// fresh database; before each statement runs, both forms of each such statement are
// explained there and compared, errors included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/tests/sql_script.h"
#include "testing/source_root.h"

namespace keldorn::sql::testing::explain_twins {
namespace {

namespace p = parser;

std::filesystem::path script_dir() {
  return test_support::source_root() / "keldorn-sql/tests/sql";
}

std::string lower(const p::Ident& ident) {
  return base::ascii_lower(ident.value);
}

std::optional<std::string> label_of(const p::TableFactor& factor) {
  if (const auto* table = std::get_if<p::TableFactorTable>(&factor)) {
    if (table->alias) return lower(table->alias->name);
    if (table->name.parts.empty()) return std::nullopt;
    return lower(table->name.parts.back());
  }
  if (const auto* derived = std::get_if<p::TableFactorDerived>(&factor)) {
    if (derived->lateral || !derived->alias) return std::nullopt;
    return lower(derived->alias->name);
  }
  return std::nullopt;
}

void split_and(p::Expr expr, std::vector<p::Expr>& out) {
  if (auto* op = std::get_if<p::BinaryOp>(&expr.node); op != nullptr && op->op == "AND") {
    split_and(std::move(*op->left), out);
    split_and(std::move(*op->right), out);
    return;
  }
  out.push_back(std::move(expr));
}

std::optional<std::string> qualifier(const p::ExprBox& side) {
  const auto* name = std::get_if<p::CompoundIdentifier>(&side->node);
  if (name == nullptr || name->parts.size() != 2) return std::nullopt;
  return lower(name->parts[0]);
}

p::Expr and_of(std::vector<p::Expr> conjuncts) {
  p::Expr out = std::move(conjuncts.front());
  for (std::size_t i = 1; i < conjuncts.size(); ++i) {
    out = p::Expr{
        p::BinaryOp{p::ExprBox(std::move(out)), "AND", p::ExprBox(std::move(conjuncts[i]))}};
  }
  return out;
}

// The last item joined as JOIN ... ON the WHERE equalities `last.x = before.y` (either
// way round); false when it is no comma or CROSS JOIN item or no such equality keys it.
bool join_last_item_on_its_keys(p::Select& select) {
  if (select.from.empty() || !select.selection) return false;
  std::vector<std::string> labels;
  for (const p::TableWithJoins& item : select.from) {
    labels.push_back(label_of(item.relation).value_or(""));
    for (const p::Join& join : item.joins) labels.push_back(label_of(join.relation).value_or(""));
  }
  if (labels.size() < 2 || labels.back().empty()) return false;
  const std::string last = labels.back();
  labels.pop_back();
  if (std::find(labels.begin(), labels.end(), last) != labels.end()) return false;
  p::TableWithJoins& tail = select.from.back();
  if (tail.joins.empty() ? select.from.size() < 2
                         : tail.joins.back().op != p::JoinOperator::Cross) {
    return false;
  }
  std::vector<p::Expr> conjuncts;
  split_and(std::move(*select.selection), conjuncts);
  std::vector<p::Expr> keys;
  std::vector<p::Expr> rest;
  for (p::Expr& conjunct : conjuncts) {
    const auto* eq = std::get_if<p::BinaryOp>(&conjunct.node);
    std::optional<std::string> a =
        eq != nullptr && eq->op == "=" ? qualifier(eq->left) : std::nullopt;
    std::optional<std::string> b = a ? qualifier(eq->right) : std::nullopt;
    const auto before = [&](const std::optional<std::string>& q) {
      return q && std::find(labels.begin(), labels.end(), *q) != labels.end();
    };
    const bool key = b && ((*a == last && before(b)) || (*b == last && before(a)));
    (key ? keys : rest).push_back(std::move(conjunct));
  }
  select.selection = rest.empty() ? p::ExprBox() : p::ExprBox(and_of(rest));
  if (keys.empty()) return false;
  p::Join join;
  join.op = p::JoinOperator::Inner;
  join.constraint.kind = p::JoinConstraint::Kind::On;
  join.constraint.on = p::ExprBox(and_of(std::move(keys)));
  if (tail.joins.empty()) {
    join.relation = std::move(tail.relation);
    select.from.pop_back();
    select.from.back().joins.push_back(std::move(join));
  } else {
    join.relation = std::move(tail.joins.back().relation);
    tail.joins.back() = std::move(join);
  }
  return true;
}

bool rewrite_query(p::Query& query);

// Every SELECT whose plan EXPLAIN shows: the body, the arms of set operations.
bool rewrite_set_expr(p::SetExpr& body) {
  if (auto* select = std::get_if<p::Select>(&body.node)) return join_last_item_on_its_keys(*select);
  if (auto* nested = std::get_if<Box<p::Query>>(&body.node)) return rewrite_query(**nested);
  if (auto* operation = std::get_if<p::SetOperation>(&body.node)) {
    const bool left = rewrite_set_expr(*operation->left);
    return rewrite_set_expr(*operation->right) || left;
  }
  return false;
}

// The WITH entries' bodies and the main body.
bool rewrite_query(p::Query& query) {
  bool changed = false;
  if (query.with) {
    for (p::Cte& cte : query.with->ctes) changed = rewrite_query(*cte.query) || changed;
  }
  return rewrite_set_expr(*query.body) || changed;
}

// The statement EXPLAIN is given (inside an EXPLAIN record, the statement explained) and
// its twin, when it holds a keyed comma item.
struct Twins {
  std::string written;
  std::string joined;
};

std::optional<Twins> twins_of(const std::string& sql) {
  auto parsed = p::parse_with_fallback(sql);
  if (!parsed || parsed->statements.size() != 1) return std::nullopt;
  p::Statement statement = std::move(parsed->statements.front());
  std::string written = "EXPLAIN " + sql;
  if (auto* explain = std::get_if<p::ExplainStmt>(&statement.node)) {
    if (explain->analyze || explain->describe || explain->options) return std::nullopt;
    p::Statement inner = std::move(*explain->statement);
    statement = std::move(inner);
    written = sql;
  }
  bool changed = false;
  if (auto* query = std::get_if<Box<p::Query>>(&statement.node)) {
    changed = rewrite_query(**query);
  } else if (auto* insert = std::get_if<Box<p::InsertStmt>>(&statement.node)) {
    changed = (*insert)->source && rewrite_query(*(*insert)->source);
  }
  if (!changed) return std::nullopt;
  return Twins{std::move(written), "EXPLAIN " + p::render(statement)};
}

std::string plan_text(Connection& conn, const std::string& sql) {
  auto result = conn.execute(sql, {});
  if (!result) return "error: " + result.error().message();
  const auto* rows = std::get_if<QueryResult>(&result->node);
  if (rows == nullptr) return "no rows";
  std::string text;
  for (const Row& row : rows->rows) text += render_row(row) + "\n";
  return text;
}

class ExplainJoinTwinsTest : public InsertTest {};

TEST_F(ExplainJoinTwinsTest, KeyedCommaItemsExplainAsTheirJoinOnTwins) {
  std::size_t pairs = 0;
  std::size_t keyed = 0;
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(script_dir())) {
    if (entry.path().extension() == ".test") scripts.push_back(entry.path());
  }
  std::sort(scripts.begin(), scripts.end());
  for (const std::filesystem::path& path : scripts) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto records = read_script(text.str());
    ASSERT_TRUE(records.has_value()) << path.string() << ": " << records.error();
    Fresh fresh = fresh_connection(insert_test_handlers(), path.stem().string() + ".db", {});
    ASSERT_NE(fresh.conn, nullptr);
    Connection& conn = *fresh.conn;
    for (const ScriptRecord& r : *records) {
      if (r.kind == ScriptRecord::Kind::Table) continue;
      if (r.params.empty()) {
        if (std::optional<Twins> twins = twins_of(r.sql)) {
          SCOPED_TRACE(::testing::Message() << path.string() << ":" << r.line << "\n"
                                            << twins->written << "\n"
                                            << twins->joined);
          const std::string written = plan_text(conn, twins->written);
          EXPECT_EQ(written, plan_text(conn, twins->joined));
          ++pairs;
          if (written.find("NESTED LOOP\n") != std::string::npos) ++keyed;
        }
      }
      (void)conn.execute(r.sql, r.params);
    }
  }
  // The scripts hold keyed comma items of every kind: stored tables, WITH entries,
  // derived tables, items beside LATERAL ones.
  EXPECT_GE(pairs, 30u);
  EXPECT_GE(keyed, 20u);
}

}  // namespace
}  // namespace keldorn::sql::testing::explain_twins
