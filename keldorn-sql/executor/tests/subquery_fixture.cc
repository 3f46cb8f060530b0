/*
 * Opens a scratch database with one connection per test and turns SQL into plain values to
 * compare. SetUp must succeed first, as the other helpers execute on that connection. Row and
 * column reads go through run, which reports a failed statement, while error_of returns the
 * failure as text.
 */
#include "keldorn-sql/executor/tests/subquery_fixture.h"

#include <gtest/gtest.h>

#include "keldorn-sql/connection/statement_handlers.h"
#include "keldorn-sql/conversions/value_text.h"

namespace keldorn::sql::testing {

void SubqueryTest::SetUp() {
  db = create(false, false);
  ASSERT_NE(db, nullptr);
  auto opened = Connection::open(*db, default_statement_handlers());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  conn = std::move(*opened);
}

void SubqueryTest::TearDown() {
  conn.reset();
}

void SubqueryTest::run_all(const std::vector<const char*>& statements) {
  for (const char* sql : statements) run(sql);
}

ExecutionResult SubqueryTest::run(std::string_view sql, std::vector<Value> params) {
  auto result = conn->execute(sql, params);
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  // The check above does not end the test, so a failed statement still needs a result to return.
  return result ? std::move(*result) : ExecutionResult::ok();
}

TextRows SubqueryTest::rows_of(std::string_view sql, std::vector<Value> params) {
  QueryResult result = as_query_result(run(sql, std::move(params)));
  TextRows out;
  for (const Row& row : result.rows) {
    std::vector<std::string> texts;
    for (const Value& v : row) texts.push_back(v.is_null() ? "NULL" : display_value(v));
    out.push_back(std::move(texts));
  }
  return out;
}

std::vector<std::string> SubqueryTest::columns_of(std::string_view sql) {
  return as_query_result(run(sql)).columns;
}

std::string SubqueryTest::error_of(std::string_view sql, std::vector<Value> params) {
  auto result = conn->execute(sql, params);
  // A visible marker, so that a statement which unexpectedly succeeds fails the comparison with an
  // expected message.
  if (result) return "<no error>";
  return result.error().message();
}

}  // namespace keldorn::sql::testing
