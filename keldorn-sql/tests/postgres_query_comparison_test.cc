// Query shapes whose results the engine and PostgreSQL 15 must agree on, run side by
// side over the same generated tables: window functions over every frame kind, set
// operations with and without ALL, WITH and WITH RECURSIVE, and LATERAL joins. Every
// query orders its output completely and states its NULL placement, text compares
// byte for byte (C collation there), and the rows are compared field by field (numbers
// as doubles). PostgreSQL runs as a throw-away cluster; without one the test skips.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/tests/postgres_cluster.h"
#include "keldorn-sql/tests/postgres_script_comparison.h"

namespace keldorn::sql::testing {
namespace {

// The query's place in the generated list is its number in the PostgreSQL script, so both texts
// must keep describing the same result.
struct Query {
  std::string ours;
  std::string postgres;  // the same in PostgreSQL's dialect where the two differ
};

// The tables as INSERT statements both sides accept: t(id, g, t, x, s) with NULLs and
// ties in every column, and the edges e(id, src, dst) of a graph with cycles.
std::vector<std::string> table_rows() {
  // Draws are taken in a fixed order, so adding, dropping or moving one changes the values
  // generated after it, the edges included.
  Numbers n(42);
  std::vector<std::string> out;
  const char* words[] = {"a", "B", "b", "A", "ab", "ba"};
  std::string rows;
  for (int id = 1; id <= 40; ++id) {
    // About one value in eight becomes NULL. The cast makes the sum signed, so a draw of 2 with a
    // shift of -5 prints -3.
    auto maybe = [&](std::uint32_t bound, int shift) -> std::string {
      return n.next(8) == 0 ? "NULL" : std::to_string(static_cast<int>(n.next(bound)) + shift);
    };
    const std::string g = maybe(4, 0);
    // With at most eight values and NULL over 40 rows, ties in t are certain, and the peer-group
    // queries depend on them.
    const std::string t = maybe(8, 0);
    const std::string x = maybe(25, -5);
    // Mixed case makes the collation matter: byte order puts these words as A, B, a, ab, b, ba,
    // where a language's collation may put a beside A.
    const std::string s = n.next(7) == 0 ? "NULL" : fmt::format("'{}'", words[n.next(6)]);
    rows += fmt::format("{}({}, {}, {}, {}, {})", rows.empty() ? "" : ", ", id, g, t, x, s);
  }
  out.push_back("INSERT INTO t VALUES " + rows);
  std::string edges;
  for (int id = 1; id <= 30; ++id) {
    // Nodes run from 0 to 11, the same range the recursive walks in cte_queries start from.
    // Self-loops and repeated edges can occur.
    edges += fmt::format("{}({}, {}, {})", edges.empty() ? "" : ", ", id, n.next(12), n.next(12));
  }
  out.push_back("INSERT INTO e VALUES " + edges);
  return out;
}

// An empty second text means both sides run the same one. The copy has to be made before ours is
// moved from.
void add(std::vector<Query>& out, std::string ours, std::string postgres = "") {
  if (postgres.empty()) postgres = ours;
  out.push_back({std::move(ours), std::move(postgres)});
}

void window_queries(std::vector<Query>& out) {
  const char* partitions[] = {"", "PARTITION BY g "};
  // Ending in id leaves no two rows tied. Without that, row_number, ntile, lag and lead could
  // number or pick tied rows differently on each side and both be right.
  const char* unique_orders[] = {"ORDER BY t NULLS FIRST, id", "ORDER BY x DESC NULLS LAST, id",
                                 "ORDER BY s NULLS LAST, id DESC"};
  // The third argument answers only when the offset leaves the partition: lag(x, 2, -1) gives -1
  // on the first two rows, but NULL where the row two back holds a NULL x.
  const char* ranking[] = {"row_number()",  "ntile(3)", "ntile(7)",      "lag(x)",
                           "lag(x, 2, -1)", "lead(x)",  "lead(x, 3, 0)", "lag(s, 1, 'none')"};
  for (const char* p : partitions) {
    for (const char* o : unique_orders) {
      for (const char* f : ranking) {
        add(out, fmt::format("SELECT id, {} OVER ({}{}) FROM t ORDER BY id", f, p, o));
      }
    }
    // These orders leave ties on purpose, as rank and dense_rank differ only after them: three
    // rows tied for first give ranks 1, 1, 1, 4 and dense ranks 1, 1, 1, 2.
    for (const char* o : {"ORDER BY t NULLS FIRST", "ORDER BY s DESC NULLS FIRST",
                          "ORDER BY g NULLS LAST, t NULLS LAST"}) {
      for (const char* f : {"rank()", "dense_rank()"}) {
        add(out, fmt::format("SELECT id, {} OVER ({}{}) FROM t ORDER BY id", f, p, o));
      }
    }
  }
  // The empty entry tests the default frame, from the partition's start through the current row's
  // peers. Some frames can hold no rows: 2 FOLLOWING to 4 FOLLOWING is empty on a partition's last
  // two rows, where sum must be NULL and count 0.
  const char* frames[] = {"",
                          " ROWS BETWEEN 2 PRECEDING AND CURRENT ROW",
                          " ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING",
                          " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 FOLLOWING",
                          " ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING",
                          " ROWS BETWEEN 2 FOLLOWING AND 4 FOLLOWING",
                          " ROWS BETWEEN 3 PRECEDING AND 1 PRECEDING",
                          " RANGE BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING"};
  const char* framed[] = {"sum(x)", "count(x)",       "count(*)",      "min(x)",
                          "max(x)", "first_value(x)", "last_value(x)", "avg(x)"};
  for (const char* p : partitions) {
    for (const char* o : {"ORDER BY t NULLS FIRST, id", "ORDER BY x NULLS FIRST, id DESC"}) {
      for (const char* frame : frames) {
        for (const char* f : framed) {
          const std::string ours =
              fmt::format("SELECT id, {} OVER ({}{}{}) FROM t ORDER BY id", f, p, o, frame);
          // PostgreSQL's AVG is NUMERIC; the engine's is REAL.
          if (std::string(f) == "avg(x)") {
            add(out, ours,
                fmt::format("SELECT id, ({} OVER ({}{}{}))::float8 FROM t ORDER BY id", f, p, o,
                            frame));
          } else {
            add(out, ours);
          }
        }
      }
    }
  }
  // Peer groups: ties in t share their RANGE frames.
  for (const char* p : partitions) {
    // For rows with t 1, 1, 2 and x 10, 20, 5, the default frame sums to 30, 30, 35 and CURRENT
    // ROW to CURRENT ROW to 30, 30, 5. The functions used here don't depend on the order of rows
    // within a peer group; first_value and last_value would.
    for (const char* frame : {"", " RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING",
                              " RANGE BETWEEN CURRENT ROW AND CURRENT ROW"}) {
      for (const char* f : {"sum(x)", "count(x)", "count(*)", "min(x)", "max(x)"}) {
        add(out, fmt::format("SELECT id, {} OVER ({}ORDER BY t NULLS FIRST{}) FROM t ORDER BY id",
                             f, p, frame));
      }
    }
  }
  // Windows over grouped rows.
  add(out,
      "SELECT g, sum(x), rank() OVER (ORDER BY sum(x) DESC NULLS LAST), sum(sum(x)) OVER () FROM "
      "t GROUP BY g ORDER BY g NULLS FIRST");
  // The window sees only the groups HAVING lets through, so the numbers have no gaps. Adding g to
  // its order separates groups of equal count.
  add(out,
      "SELECT g, count(*), row_number() OVER (ORDER BY count(*), g NULLS FIRST) FROM t GROUP BY g "
      "HAVING count(*) > 2 ORDER BY g NULLS FIRST");
  add(out,
      "SELECT t, max(x) - min(x), lag(max(x)) OVER (ORDER BY t NULLS FIRST) FROM t GROUP BY t "
      "ORDER BY t NULLS FIRST");
}

// Each side is paired with each, itself included, in both orders, since EXCEPT isn't symmetric.
// The sides yield small integers from overlapping ranges, with many duplicates, so the ALL forms
// have copies to count. Rows tied in the one sorted column are identical, so the order is still
// complete.
void set_operation_queries(std::vector<Query>& out) {
  const char* sides[] = {"SELECT g FROM t", "SELECT x % 3 FROM t",
                         "SELECT t / 2 FROM t WHERE id > 15"};
  const char* ops[] = {"UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  for (const char* left : sides) {
    for (const char* right : sides) {
      for (const char* op : ops) {
        add(out, fmt::format("{} {} {} ORDER BY 1 NULLS FIRST", left, op, right));
        // ORDER BY, LIMIT and OFFSET apply to the combined result, not to the right side alone.
        add(out,
            fmt::format("{} {} {} ORDER BY 1 DESC NULLS LAST LIMIT 4 OFFSET 2", left, op, right));
      }
    }
  }
  add(out,
      "SELECT g, s FROM t UNION SELECT x, s FROM t WHERE x < 3 ORDER BY 2 NULLS FIRST, 1 NULLS "
      "FIRST");
  // EXCEPT and UNION bind equally and group from the left, so 'zz' must appear in the result.
  // Grouping from the right would lose it, as no row of t holds it.
  add(out,
      "SELECT s FROM t EXCEPT SELECT s FROM t WHERE g = 1 UNION SELECT 'zz' ORDER BY 1 NULLS LAST");
}

void cte_queries(std::vector<Query>& out) {
  // Non-null x lies between -5 and 19, so -10 keeps all of those rows and 12 keeps just the values
  // from 13 up. NULL fails every comparison.
  for (int p : {-10, 0, 5, 12}) {
    add(out, fmt::format("WITH c AS (SELECT g, x FROM t WHERE x > {}) SELECT g, count(*), sum(x) "
                         "FROM c GROUP BY g ORDER BY g NULLS FIRST",
                         p));
    add(out, fmt::format("WITH c AS (SELECT id, x FROM t WHERE x > {}) SELECT a.id, b.id FROM c "
                         "AS a JOIN c AS b ON a.x = b.x AND a.id < b.id ORDER BY 1, 2",
                         p));
    add(out, fmt::format("WITH c AS (SELECT g, max(x) AS m FROM t GROUP BY g), d AS (SELECT g, m "
                         "FROM c WHERE m > {}) SELECT t.id, d.m FROM t JOIN d ON t.g = d.g ORDER "
                         "BY t.id",
                         p));
    add(out, fmt::format("WITH c AS (SELECT id FROM t WHERE x > {}) SELECT id, s FROM t WHERE id "
                         "IN (SELECT id FROM c) ORDER BY id",
                         p));
  }
  // A bound of 1 ends with the starting row alone, while 7 gives count 7, sum 28 and max 7.
  for (int n : {1, 7, 50, 300}) {
    add(out, fmt::format("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
                         "{}) SELECT count(*), sum(n), max(n) FROM c",
                         n));
    // The cap keeps the sums within a 32-bit integer: at step 40, b is 102334155, but by step 47
    // it would be 2971215073. The bounds 50 and 300 therefore both run as 40.
    add(out, fmt::format("WITH RECURSIVE f(i, a, b) AS (SELECT 1, 0, 1 UNION ALL SELECT i + 1, b, "
                         "a + b FROM f WHERE i < {}) SELECT i, a FROM f ORDER BY i",
                         std::min(n, 40)));
  }
  for (int start = 0; start < 12; ++start) {
    // UNION drops nodes already reached, which is what ends the walk on a cycle; the result has at
    // most 12 nodes.
    add(out, fmt::format("WITH RECURSIVE r(node) AS (SELECT {} UNION SELECT e.dst FROM e JOIN r ON "
                         "e.src = r.node) SELECT node FROM r ORDER BY node",
                         start));
    // UNION ALL keeps repeated rows, so here only the depth limit ends the walk, with d running
    // from 0 to 3.
    add(out, fmt::format("WITH RECURSIVE w(node, d) AS (SELECT {}, 0 UNION ALL SELECT e.dst, w.d + "
                         "1 FROM w JOIN e ON e.src = w.node WHERE w.d < 3) SELECT node, d FROM w "
                         "ORDER BY d, node",
                         start));
  }
}

void lateral_queries(std::vector<Query>& out) {
  for (int limit : {1, 2, 3}) {
    // A row whose subquery is empty, as with a NULL g, vanishes from this join. The LEFT JOIN
    // below keeps such a row with a NULL x.
    add(out, fmt::format("SELECT t.id, l.x FROM t, LATERAL (SELECT u.x FROM t AS u WHERE u.g = t.g "
                         "AND u.id < t.id ORDER BY u.x NULLS FIRST, u.id LIMIT {}) AS l ORDER BY "
                         "t.id, l.x NULLS FIRST",
                         limit));
    add(out, fmt::format("SELECT t.id, l.x FROM t LEFT JOIN LATERAL (SELECT u.x FROM t AS u WHERE "
                         "u.t = t.t AND u.id > t.id ORDER BY u.id LIMIT {}) AS l ON true ORDER BY "
                         "t.id, l.x NULLS FIRST",
                         limit));
    // An aggregate without GROUP BY gives one row even over no input, so every row of t stays: a
    // NULL x gives n 0 and m NULL.
    add(out, fmt::format("SELECT t.id, l.n, l.m FROM t CROSS JOIN LATERAL (SELECT count(*) AS n, "
                         "max(u.x) AS m FROM t AS u WHERE u.x > t.x - {}) AS l ORDER BY t.id",
                         limit));
    add(out, fmt::format("SELECT e.id, l.dst FROM e, LATERAL (SELECT f.dst FROM e AS f WHERE f.src "
                         "= e.dst ORDER BY f.dst DESC, f.id LIMIT {}) AS l ORDER BY e.id, l.dst",
                         limit));
  }
}

std::vector<Query> generated_queries() {
  std::vector<Query> out;
  window_queries(out);
  set_operation_queries(out);
  cte_queries(out);
  lateral_queries(out);
  return out;
}

// A field as psql prints it unaligned: NULL empty, everything else its text.
std::string field_text(const Value& v) {
  if (v.is_null()) return "";
  return render_row(Row{v});
}

// Fields that differ as text still match when both are wholly numeric and close: within 1e-9 up to
// magnitude 1, and relative to PostgreSQL's value above it, so 1000 allows 1e-6.
bool same_field(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  char* end_a = nullptr;
  char* end_b = nullptr;
  const double a = std::strtod(ours.c_str(), &end_a);
  const double b = std::strtod(theirs.c_str(), &end_b);
  // strtod reads an empty string as 0 with nothing left over, so without the empty checks NULL
  // would equal 0.
  if (ours.empty() || theirs.empty() || *end_a != '\0' || *end_b != '\0') return false;
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// Empty fields are kept, so "3||" gives "3", "" and "". An empty line gives one empty field, which
// is how a one-column NULL row arrives. Bars aren't escaped, so the queries must not return text
// containing one.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    fields.push_back(
        line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

class PostgresQueries : public InsertTest {};

// PostgreSQL answers the whole list in one script before the engine runs its first query. Most
// mismatches are recorded without stopping, so one run can report many queries.
TEST_F(PostgresQueries, GeneratedQueriesAgreeRowForRow) {
  auto cluster = keldorn::testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  const std::vector<Query> queries = generated_queries();
  // The generators give 349 window, 110 set operation, 48 CTE and 12 lateral queries, 519 in all.
  ASSERT_GE(queries.size(), 400u);

  const std::vector<std::string> inserts = table_rows();
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, t INTEGER, x INTEGER, s TEXT)");
  run("CREATE TABLE e (id INTEGER PRIMARY KEY, src INTEGER, dst INTEGER)");
  for (const std::string& insert : inserts) run(insert);

  std::string script =
      "CREATE TABLE t (id integer PRIMARY KEY, g integer, t integer, x integer, s text COLLATE "
      "\"C\");\nCREATE TABLE e (id integer PRIMARY KEY, src integer, dst integer);\n";
  for (const std::string& insert : inserts) script += insert + ";\n";
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // psql sets ERROR after each SQL statement, so the test of it must directly follow the query.
    script += fmt::format("\\echo Q:{}\n{};\n\\if :ERROR\n\\echo PGERROR\n\\endif\n", i,
                          queries[i].postgres);
  }
  auto output = cluster->run_script(script);
  ASSERT_TRUE(output.has_value()) << output.error();
  std::map<std::size_t, std::vector<std::string>> theirs;
  // Stays empty until the first marker, so output from the table setup is skipped.
  std::optional<std::size_t> current;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Q:")) {
      current = std::stoul(line.substr(2));
      // The bare subscript creates the entry, so a query with no rows is found empty, not reported
      // as missing.
      theirs[*current];
    } else if (current) {
      theirs[*current].push_back(line);
    }
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    SCOPED_TRACE(q.ours);
    auto found = theirs.find(i);
    ASSERT_NE(found, theirs.end()) << "no PostgreSQL output";
    if (!found->second.empty() && found->second.back() == "PGERROR") {
      ADD_FAILURE() << "PostgreSQL refused: " << q.postgres;
      continue;
    }
    auto result = conn->execute(q.ours, {});
    if (!result.has_value()) {
      ADD_FAILURE() << result.error().message();
      continue;
    }
    const auto* rows = std::get_if<QueryResult>(&result->node);
    ASSERT_NE(rows, nullptr);
    // The loop below indexes both sides by the same row number, so the counts must agree first.
    if (rows->rows.size() != found->second.size()) {
      ADD_FAILURE() << "ours " << rows->rows.size() << " rows, PostgreSQL " << found->second.size();
      continue;
    }
    for (std::size_t r = 0; r < rows->rows.size(); ++r) {
      const std::vector<std::string> fields = split_fields(found->second[r]);
      if (fields.size() != rows->rows[r].size()) {
        ADD_FAILURE() << "row " << r << ": " << found->second[r];
        break;
      }
      for (std::size_t c = 0; c < fields.size(); ++c) {
        const std::string ours = field_text(rows->rows[r][c]);
        EXPECT_TRUE(same_field(ours, fields[c]))
            << "row " << r << " column " << c << ": ours " << ours << ", PostgreSQL " << fields[c];
      }
    }
  }
}

}  // namespace
}  // namespace keldorn::sql::testing
