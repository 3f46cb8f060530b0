/*
 * Runs a table of fetch requests through the clause builder and compares the SQL text and the
 * parameter list it leaves behind. Both are checked together because each placeholder number must
 * equal the position of its value in the list.
 */
#include "keldorn-mem/engine/fetch_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {
namespace {

// Turns values into strings, so that whole lists compare with one check and a mismatch prints
// readably.
std::vector<std::string> debug_forms(const std::vector<sql::Value>& values) {
  std::vector<std::string> out;
  for (const sql::Value& value : values) out.push_back(sql::value_debug(value));
  return out;
}

// The shared clauses take the numbers after whatever a kind's stage put before them, and
// the expiry test is there with or without a time range.
TEST(FetchRequestTest, CreatedRangeAndExpiryNumberOnFromTheClausesBefore) {
  struct Case {
    std::string name;
    FetchRequest request;
    bool kind_first = false;
    std::string text;
    std::vector<sql::Value> params;
  };
  const sql::Value region = sql::Value::integer(7);
  const sql::Value now = sql::Value::timestamp(1000);
  // The lower bound is inclusive and the upper exclusive: with 10 and 20, an atom created at 10
  // matches and one created at 20 does not. An atom expiring exactly at 1000 is already out.
  const Case cases[] = {
      {"no range", {}, false, " AND (expires_at IS NULL OR expires_at > $2)", {region, now}},
      {"after a kind",
       {.kind = "note"},
       true,
       " AND kind = $2 AND (expires_at IS NULL OR expires_at > $3)",
       {region, sql::Value::text("note"), now}},
      {"from only",
       {.created_from = 10},
       false,
       " AND created_at >= $2 AND (expires_at IS NULL OR expires_at > $3)",
       {region, sql::Value::timestamp(10), now}},
      {"before only",
       {.created_before = 20},
       false,
       " AND created_at < $2 AND (expires_at IS NULL OR expires_at > $3)",
       {region, sql::Value::timestamp(20), now}},
      {"both bounds after a kind",
       {.kind = "note", .created_from = 10, .created_before = 20},
       true,
       " AND kind = $2 AND created_at >= $3 AND created_at < $4 AND (expires_at IS NULL OR "
       "expires_at > $5)",
       {region, sql::Value::text("note"), sql::Value::timestamp(10), sql::Value::timestamp(20),
        now}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The region id takes $1 at construction, so the first added clause gets $2.
    FetchClauses clauses(7);
    // The braces receive the next number. A kind added here becomes $2 and pushes the shared
    // clauses on to $3, as the shared function does not add the kind itself.
    if (c.kind_first) clauses.add(" AND kind = ${}", sql::Value::text(*c.request.kind));
    add_created_and_live_clauses(clauses, c.request, 1000);
    EXPECT_EQ(clauses.text, c.text);
    EXPECT_EQ(debug_forms(clauses.params), debug_forms(c.params));
  }
}

}  // namespace
}  // namespace keldorn::mem
