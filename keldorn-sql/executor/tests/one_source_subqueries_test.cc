// One SELECT over one FROM source whose WHERE compares with a correlated scalar
// subquery beside a plain conjunct, run over every kind of source and in every
// transaction state. Key 4 has two inner rows, and the plain conjunct drops that row.
//
// Whatever the source holding the rows (a table, a view merged into it, views that
// are not merged, a WITH entry, derived tables, JSON_TABLE, a materialised view), the
// query answers alike:
// - on a read snapshot (autocommit or a read-only transaction), a comparison with the
//   subquery on its right is decorrelated over every row first and fails, in either
//   conjunct order; with the subquery on its left it is evaluated per row after the
//   plain conjunct, which drops key 4, so the answer is key 1;
// - inside a write transaction (after BEGIN, after a SAVEPOINT, and for the source of
//   INSERT ... SELECT even in autocommit) every row is judged by the whole WHERE, and
//   AND evaluates both operands, so both forms fail in either order and a refused
//   INSERT stores nothing.
// With a subquery that gives one row for every key, every path answers key 1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {
namespace one_source {

constexpr const char* kTwoRows = "scalar subquery returned more than one row";

struct Source {
  const char* name;
  const char* with;  // a WITH prefix, or ""
  const char* from;  // the FROM item as written
  const char* qualifier;
};

const Source kSources[] = {
    {"BaseTable", "", "t", "t"},
    {"MergedView", "", "vm", "vm"},
    {"OrderedView", "", "vo", "vo"},
    {"ViewWithColumnList", "", "vc", "vc"},
    {"AliasedOrderedView", "", "vo AS s", "s"},
    {"WithEntry", "WITH c AS (SELECT * FROM t) ", "c", "c"},
    {"DerivedTable", "", "(SELECT * FROM t) AS c", "c"},
    {"SetOperationDerivedTable", "",
     "(SELECT * FROM t UNION ALL SELECT * FROM t WHERE k > 100) AS c", "c"},
    {"JsonTable", "",
     "JSON_TABLE('[{\"k\":1,\"v\":10},{\"k\":4,\"v\":90}]'::jsonb, '$[*]' COLUMNS (k "
     "INTEGER PATH '$.k', v INTEGER PATH '$.v')) AS j",
     "j"},
    {"MaterializedView", "", "mv", "mv"},
};

void PrintTo(const Source& s, std::ostream* os) {
  *os << s.name;
}

enum class Context {
  Autocommit,
  ReadOnlyTransaction,
  WriteTransaction,
  AfterSavepoint,
  InsertSource,
  InsertSourceInTransaction,
};

const char* context_name(Context c) {
  switch (c) {
    case Context::Autocommit:
      return "Autocommit";
    case Context::ReadOnlyTransaction:
      return "ReadOnlyTransaction";
    case Context::WriteTransaction:
      return "WriteTransaction";
    case Context::AfterSavepoint:
      return "AfterSavepoint";
    case Context::InsertSource:
      return "InsertSource";
    case Context::InsertSourceInTransaction:
      return "InsertSourceInTransaction";
  }
  return "";
}

void PrintTo(Context c, std::ostream* os) {
  *os << context_name(c);
}

bool reads_snapshot(Context c) {
  return c == Context::Autocommit || c == Context::ReadOnlyTransaction;
}

bool inserts(Context c) {
  return c == Context::InsertSource || c == Context::InsertSourceInTransaction;
}

enum class Operand { Left, Right };
enum class Order { SubqueryFirst, PlainFirst };
enum class Inner { TwoRowsForKey4, OneRowPerKey };

using Case = std::tuple<Source, Context, Operand, Order, Inner>;

std::string condition(const Case& c) {
  const auto& [source, context, operand, order, inner] = c;
  const std::string subquery =
      fmt::format("(SELECT u.g FROM u WHERE u.k = {}.k{})", source.qualifier,
                  inner == Inner::OneRowPerKey ? " AND u.id < 3" : "");
  const std::string compared = operand == Operand::Left ? subquery + " = 5" : "5 = " + subquery;
  const std::string plain = fmt::format("{}.v < 50", source.qualifier);
  return order == Order::SubqueryFirst ? compared + " AND " + plain : plain + " AND " + compared;
}

std::string statement(const Case& c) {
  const auto& [source, context, operand, order, inner] = c;
  const char* items = inserts(context) ? "k + 100" : "k";
  const std::string select =
      fmt::format("SELECT {} FROM {} WHERE {}", items, source.from, condition(c));
  if (inserts(context)) return fmt::format("{}INSERT INTO w {}", source.with, select);
  return source.with + select;
}

// The error the statement must fail with, or "" when it answers key 1.
std::string expected_error(const Case& c) {
  const auto& [source, context, operand, order, inner] = c;
  if (inner == Inner::OneRowPerKey) return "";
  if (reads_snapshot(context) && operand == Operand::Left) return "";
  return kTwoRows;
}

class SourcesFixture : public InsertTest {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    run_all({"CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)",
             "CREATE TABLE u (id INTEGER PRIMARY KEY, k INTEGER, g INTEGER)",
             "CREATE TABLE w (x INTEGER PRIMARY KEY)", "INSERT INTO t VALUES (1, 10), (4, 90)",
             "INSERT INTO u VALUES (1, 1, 5), (2, 4, 5), (3, 4, 6)",
             "CREATE VIEW vm AS SELECT * FROM t", "CREATE VIEW vo AS SELECT k, v FROM t ORDER BY k",
             "CREATE VIEW vc (k, v) AS SELECT k, v FROM t",
             "CREATE MATERIALIZED VIEW mv AS SELECT k, v FROM t"});
  }
};

using Place = std::tuple<Source, Context>;

class OneSourceSubqueries : public SourcesFixture, public ::testing::WithParamInterface<Place> {
 protected:
  // The statement in its transaction state: its answer, then the rows of w, and the
  // transaction ended so that the next statement starts afresh.
  void check(const Case& c) {
    const Context context = std::get<Context>(c);
    const std::string sql = statement(c);
    const std::string error = expected_error(c);
    SCOPED_TRACE(sql);
    if (context == Context::ReadOnlyTransaction) run("BEGIN READ ONLY");
    if (context == Context::WriteTransaction || context == Context::AfterSavepoint ||
        context == Context::InsertSourceInTransaction) {
      run("BEGIN");
    }
    if (context == Context::AfterSavepoint) run("SAVEPOINT s");

    auto result = conn->execute(sql, {});
    if (!error.empty()) {
      EXPECT_EQ(result ? std::string("(succeeded)") : result.error().message(), error);
    } else if (!result) {
      ADD_FAILURE() << result.error().message();
    } else if (!inserts(context)) {
      const auto* rows = std::get_if<QueryResult>(&result->node);
      EXPECT_TRUE(rows != nullptr && rows->rows.size() == 1 && render_row(rows->rows[0]) == "1");
    }
    if (context == Context::InsertSourceInTransaction) run("COMMIT");
    if (inserts(context)) {
      EXPECT_EQ(row_texts("w"),
                error.empty() ? std::vector<std::string>{"101"} : std::vector<std::string>{});
      run("DELETE FROM w");
    } else if (context != Context::Autocommit) {
      run("ROLLBACK");
    }
  }
};

TEST_P(OneSourceSubqueries, AnswerAlikeOverEverySource) {
  const auto& [source, context] = GetParam();
  for (Operand operand : {Operand::Left, Operand::Right}) {
    for (Order order : {Order::SubqueryFirst, Order::PlainFirst}) {
      for (Inner inner : {Inner::TwoRowsForKey4, Inner::OneRowPerKey}) {
        check(Case{source, context, operand, order, inner});
      }
    }
  }
}

std::string place_name(const ::testing::TestParamInfo<Place>& info) {
  const auto& [source, context] = info.param;
  return fmt::format("{}_{}", source.name, context_name(context));
}

INSTANTIATE_TEST_SUITE_P(
    Statements, OneSourceSubqueries,
    ::testing::Combine(::testing::ValuesIn(kSources),
                       ::testing::Values(Context::Autocommit, Context::ReadOnlyTransaction,
                                         Context::WriteTransaction, Context::AfterSavepoint,
                                         Context::InsertSource,
                                         Context::InsertSourceInTransaction)),
    place_name);

// UPDATE and DELETE judge their whole WHERE on every row of the table already: either
// form fails in either order and changes nothing.
using ChangeCase = std::tuple<const char*, Operand, Order>;

class OneTableChanges : public SourcesFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(OneTableChanges, JudgeTheWholeWhereOnEveryRow) {
  const auto& [head, operand, order] = GetParam();
  const Source table = kSources[0];
  const std::string sql = fmt::format(
      "{} WHERE {}", head,
      condition(Case{table, Context::Autocommit, operand, order, Inner::TwoRowsForKey4}));
  SCOPED_TRACE(sql);
  EXPECT_EQ(error_of(sql), kTwoRows);
  EXPECT_EQ(row_texts("t"), (std::vector<std::string>{"1|10", "4|90"}));
}

std::string change_name(const ::testing::TestParamInfo<ChangeCase>& info) {
  const auto& [head, operand, order] = info.param;
  return fmt::format("{}_{}_{}", std::string_view(head).starts_with("DELETE") ? "Delete" : "Update",
                     operand == Operand::Left ? "SubqueryLeft" : "SubqueryRight",
                     order == Order::SubqueryFirst ? "SubqueryFirst" : "PlainFirst");
}

INSTANTIATE_TEST_SUITE_P(
    Statements, OneTableChanges,
    ::testing::Combine(::testing::Values("DELETE FROM t", "UPDATE t SET v = v + 1"),
                       ::testing::Values(Operand::Left, Operand::Right),
                       ::testing::Values(Order::SubqueryFirst, Order::PlainFirst)),
    change_name);

}  // namespace one_source
}  // namespace
}  // namespace keldorn::sql::testing
