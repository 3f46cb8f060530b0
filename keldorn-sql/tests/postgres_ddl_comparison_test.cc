// Generated scripts of triggers, views and ALTER TABLE whose final table contents and
// view rows the engine and PostgreSQL 15 must agree on. Each script owns its tables
// (names carry the script's number) and runs its statements on both sides: the
// engine's trigger bodies beside PL/pgSQL functions that do the same, then writes that
// fire them, then its dumps, each ordered by every column. Row triggers only write
// order-independent effects (log rows compared as a multiset, commutative sums), since
// the two sides visit an UPDATE's or DELETE's rows in different orders. PostgreSQL runs
// as a throw-away cluster; without one the test skips.
//
// Shapes where the two differ are not generated: a view over SELECT * keeps its
// creation-time columns in PostgreSQL but sees columns added later here, PostgreSQL
// writes through simple views that need INSTEAD OF triggers here, and DISABLE TRIGGER
// ALL there also disables constraint triggers (USER is sent instead).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/tests/postgres_cluster.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace postgres_ddl_comparison_test {

// A small linear congruential generator seeded per script.
class Numbers {
 public:
  // The seed fixes the whole sequence, so a script number gives the same draws on each run. Seed 0
  // starts from state 17.
  explicit Numbers(std::uint64_t seed) : state_(seed * 2654435761ULL + 17) {}
  // Gives a value from 0 to bound - 1; bound must be positive, since 0 would divide by zero. The
  // state wraps modulo 2^64, and the shift drops its low 33 bits because the low bits of such a
  // generator repeat after short periods.
  int next(int bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(bound));
  }
  // True about once in `in` draws; it consumes one number like any other draw.
  bool chance(int in) { return next(in) == 0; }

 private:
  std::uint64_t state_;
};

// One step may hold several PostgreSQL statements, as a trigger does with its function, while the
// engine's text is run by a single execute call.
struct Step {
  std::string ours;
  std::string postgres;
};

struct Script {
  std::vector<Step> steps;
  std::vector<std::string> dumps;  // the same text on both sides
};

// Collects the steps and dumps of one script. It keeps a reference to the generator, which must
// outlive it, and each draw moves that generator on, so adding or removing a draw changes
// everything generated after it in the script.
class ScriptBuilder {
 public:
  ScriptBuilder(int number, Numbers& numbers) : n_(number), numbers_(numbers) {}

  // A name of this script's own.
  std::string name(const char* base) const { return fmt::format("{}{}", base, n_); }
  void both(const std::string& sql) { script_.steps.push_back({sql, sql}); }
  void each(std::string ours, std::string postgres) {
    script_.steps.push_back({std::move(ours), std::move(postgres)});
  }
  void dump(const std::string& sql) { script_.dumps.push_back(sql); }

  // A log keyed by the writer's name, the statement that fired it and the row; once
  // it exists, each write first stamps its number into the script's one-row table.
  void log_table(const std::string& log) {
    // Call this once per script, since a second call would create the same one-row table again.
    // The setup goes through both() so that it takes no write number.
    both(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, n INTEGER)", name("cur")));
    both(fmt::format("INSERT INTO {} VALUES (1, 0)", name("cur")));
    logged_ = true;
    // The write number s is part of the key because several statements may touch the same row: if
    // writes 2 and 5 both update row 3, one trigger logs (2, 3) and (5, 3). v stays outside the
    // key and may be NULL.
    both(fmt::format(
        "CREATE TABLE {} (op TEXT, s INTEGER, k INTEGER, v INTEGER, PRIMARY KEY (op, s, k))", log));
  }
  void write(const std::string& sql) {
    // The number is stored before the statement runs, so triggers fired by it read their own
    // statement's number. The first write gets 1. Scripts without a log table skip this update.
    if (logged_) both(fmt::format("UPDATE {} SET n = {}", name("cur"), ++writes_));
    both(sql);
  }
  // A subquery rather than a number, since a trigger body is fixed at creation but must read the
  // current stamp each time it fires.
  std::string stamp() const { return fmt::format("(SELECT n FROM {})", name("cur")); }

  // A trigger: the engine's body beside a PL/pgSQL function of the same statements.
  void trigger(const std::string& trigger_name, const std::string& head, const std::string& when,
               const std::string& body, const std::string& returned) {
    const std::string when_clause = when.empty() ? "" : fmt::format(" WHEN ({})", when);
    const std::string function = fmt::format("f_{}", trigger_name);
    // The body comes without a final semicolon, as both forms add one. PostgreSQL needs the
    // function created before the trigger that names it. The returned value matters for BEFORE and
    // INSTEAD OF row triggers, where NULL would drop the row or report it as not handled; callers
    // pass NULL only for AFTER or statement triggers, where PostgreSQL ignores it.
    each(fmt::format("CREATE TRIGGER {} {}{} BEGIN {}; END", trigger_name, head, when_clause, body),
         fmt::format("CREATE FUNCTION {}() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN {}; "
                     "RETURN {}; END $$;\nCREATE TRIGGER {} {}{} EXECUTE FUNCTION {}()",
                     function, body, returned, trigger_name, head, when_clause, function));
  }

  int pick(int bound) { return numbers_.next(bound); }
  bool chance(int in) { return numbers_.chance(in); }
  // Moves the script out, so this is the builder's last call.
  Script take() { return std::move(script_); }

  // Rows for t(id, a, b): fresh ids from `next_id_`, small values, some NULLs.
  std::string t_rows(int count) {
    std::string rows;
    for (int i = 0; i < count; ++i) {
      // Values run from -5 to 14, with about one in six NULL, so comparisons in filters and WHEN
      // clauses meet negative, positive and unknown values.
      const std::string a = chance(6) ? "NULL" : std::to_string(pick(20) - 5);
      const std::string b = chance(6) ? "NULL" : fmt::format("'{}'", "pqrs"[pick(4)]);
      // Ids count upwards and are not reused after a DELETE, so a later INSERT cannot fail on the
      // primary key.
      rows += fmt::format("{}({}, {}, {})", rows.empty() ? "" : ", ", next_id_++, a, b);
    }
    return rows;
  }
  // Draws from the same counter as t_rows, which keeps single-row inserts clear of the rows made
  // there.
  int take_id() { return next_id_++; }

 private:
  int n_;
  Numbers& numbers_;
  Script script_;
  int next_id_ = 1;
  int writes_ = 0;
  bool logged_ = false;
};

// Writes to t: multi-row INSERTs, UPDATEs of a or b over a slice, DELETEs of a slice.
void t_writes(ScriptBuilder& s, const std::string& t, int count) {
  // Callers create their triggers or views first, so that these writes are what they observe.
  for (int i = 0; i < count; ++i) {
    switch (s.pick(4)) {
      case 0:
        s.write(fmt::format("INSERT INTO {} VALUES {}", t, s.t_rows(1 + s.pick(4))));
        break;
      case 1:
        // The divisor is 2 to 4 and the remainder 0 or 1, so each condition can be met by some id.
        // Rows whose a is NULL are still updated, and a stays NULL.
        s.write(fmt::format("UPDATE {} SET a = a + {} WHERE id % {} = {}", t, 1 + s.pick(5),
                            2 + s.pick(3), s.pick(2)));
        break;
      case 2:
        // x, y and z do not occur among the letters that t_rows inserts, so the first such update
        // of a row does change b.
        s.write(
            fmt::format("UPDATE {} SET b = '{}' WHERE a > {}", t, "xyz"[s.pick(3)], s.pick(10)));
        break;
      default:
        // The limit runs from -4 to 3, which reaches only the low end of the values and usually
        // leaves rows for later writes. A NULL a never satisfies the condition, so those rows
        // survive.
        s.write(fmt::format("DELETE FROM {} WHERE a < {}", t, s.pick(8) - 4));
        break;
    }
  }
}

const char* kTiming[] = {"BEFORE", "AFTER"};

// Row triggers with and without WHEN and UPDATE OF, logging and summing.
Script row_trigger_script(int number, Numbers& numbers) {
  ScriptBuilder s(number, numbers);
  const std::string t = s.name("rt");
  const std::string log = s.name("rlog");
  const std::string tot = s.name("rtot");
  s.both(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)", t));
  s.log_table(log);
  s.both(fmt::format("CREATE TABLE {} (k INTEGER PRIMARY KEY, n INTEGER)", tot));
  // One row for each remainder of id % 3, so the summing trigger below finds its target for any
  // id.
  s.both(fmt::format("INSERT INTO {} VALUES (0, 0), (1, 0), (2, 0)", tot));
  // Inserted before any trigger exists and without a stamp, so these rows leave nothing in the
  // log.
  s.both(fmt::format("INSERT INTO {} VALUES {}", t, s.t_rows(4)));
  const int triggers = 1 + s.pick(3);
  for (int k = 0; k < triggers; ++k) {
    // The trigger's name also becomes its op value in the log, which keeps two triggers on the
    // same event from colliding on the key.
    const std::string name = fmt::format("{}_{}", s.name("r"), k);
    const char* timing = kTiming[s.pick(2)];
    const int threshold = s.pick(10);
    switch (s.pick(4)) {
      case 0:
        // Without the WHEN clause a row with a NULL a is logged with a NULL v; with it, NULL >
        // threshold is not true and the row is passed over.
        s.trigger(
            name, fmt::format("{} INSERT ON {} FOR EACH ROW", timing, t),
            s.chance(2) ? fmt::format("new.a > {}", threshold) : "",
            fmt::format("INSERT INTO {} VALUES ('{}', {}, new.id, new.a)", log, name, s.stamp()),
            "NEW");
        break;
      case 1: {
        // Half the triggers watch the whole row, a quarter column a and a quarter column b. A
        // trigger on b is not fired by the updates that set only a.
        const char* of = s.chance(2) ? "" : (s.chance(2) ? " OF a" : " OF b");
        // IS DISTINCT FROM treats two NULLs as equal, whereas <> would give NULL. An update of b
        // alone therefore does not log under this condition, and without it logs a difference of
        // 0, or NULL when a is NULL.
        s.trigger(name, fmt::format("{} UPDATE{} ON {} FOR EACH ROW", timing, of, t),
                  s.chance(2) ? "old.a IS DISTINCT FROM new.a" : "",
                  fmt::format("INSERT INTO {} VALUES ('{}', {}, new.id, new.a - old.a)", log, name,
                              s.stamp()),
                  "NEW");
        break;
      }
      case 2:
        // The function returns OLD because NEW is NULL in a DELETE trigger, and returning NULL
        // from a BEFORE one would cancel the deletion.
        s.trigger(
            name, fmt::format("{} DELETE ON {} FOR EACH ROW", timing, t),
            s.chance(2) ? fmt::format("old.a <= {}", threshold) : "",
            fmt::format("INSERT INTO {} VALUES ('{}', {}, old.id, old.a)", log, name, s.stamp()),
            "OLD");
        break;
      default:
        // coalesce is needed because adding one NULL would turn the total into NULL for good.
        // Inserting id 7 with a = 4 adds 4 to the row k = 1.
        s.trigger(name, fmt::format("AFTER INSERT ON {} FOR EACH ROW", t), "",
                  fmt::format("UPDATE {} SET n = n + coalesce(new.a, 0) WHERE k = new.id % 3", tot),
                  "NULL");
        break;
    }
  }
  t_writes(s, t, 4 + s.pick(5));
  s.dump(fmt::format("SELECT id, a, b FROM {} ORDER BY id", t));
  s.dump(fmt::format("SELECT op, s, k, v FROM {} ORDER BY op, s, k", log));
  s.dump(fmt::format("SELECT k, n FROM {} ORDER BY k", tot));
  return s.take();
}

// Statement triggers, BEFORE over the table and AFTER over transition tables.
Script statement_trigger_script(int number, Numbers& numbers) {
  ScriptBuilder s(number, numbers);
  const std::string t = s.name("st");
  const std::string log = s.name("slog");
  s.both(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)", t));
  s.log_table(log);
  s.both(fmt::format("INSERT INTO {} VALUES {}", t, s.t_rows(3)));
  // A template for two later arguments, the op text and the relation to read; the stamp is already
  // filled in. In the log, k then holds the row count and v the sum. A statement that touches no
  // rows gives a count of 0 and a NULL sum from its transition table.
  const std::string summary = "SELECT '{}', " + s.stamp() + ", COUNT(*), SUM(a) FROM {}";
  const int triggers = 1 + s.pick(3);
  for (int k = 0; k < triggers; ++k) {
    const std::string name = fmt::format("{}_{}", s.name("s"), k);
    switch (s.pick(4)) {
      case 0:
        s.trigger(
            name,
            fmt::format("AFTER INSERT ON {} REFERENCING NEW TABLE AS added FOR EACH STATEMENT", t),
            "",
            fmt::format("INSERT INTO {} {}", log,
                        fmt::format(fmt::runtime(summary), name, "added")),
            "NULL");
        break;
      case 1:
        // The two inserts share one stamp and, as an update keeps the number of rows, one count.
        // Only the _old and _new suffixes keep their keys apart.
        s.trigger(name,
                  fmt::format("AFTER UPDATE ON {} REFERENCING OLD TABLE AS before_rows NEW TABLE "
                              "AS after_rows FOR EACH STATEMENT",
                              t),
                  "",
                  fmt::format("INSERT INTO {} {}; INSERT INTO {} {}", log,
                              fmt::format(fmt::runtime(summary), name + "_old", "before_rows"), log,
                              fmt::format(fmt::runtime(summary), name + "_new", "after_rows")),
                  "NULL");
        break;
      case 2:
        s.trigger(
            name,
            fmt::format("AFTER DELETE ON {} REFERENCING OLD TABLE AS gone FOR EACH STATEMENT", t),
            "",
            fmt::format("INSERT INTO {} {}", log, fmt::format(fmt::runtime(summary), name, "gone")),
            "NULL");
        break;
      default: {
        // Half of these triggers watch INSERT and a quarter each UPDATE and DELETE.
        const char* event = s.chance(2) ? "INSERT" : (s.chance(2) ? "UPDATE" : "DELETE");
        // There is no transition table before the change, so the summary reads the table itself,
        // as it stands before the statement.
        s.trigger(
            name, fmt::format("BEFORE {} ON {} FOR EACH STATEMENT", event, t), "",
            fmt::format("INSERT INTO {} {}", log, fmt::format(fmt::runtime(summary), name, t)),
            "NULL");
        break;
      }
    }
  }
  t_writes(s, t, 4 + s.pick(5));
  s.dump(fmt::format("SELECT id, a, b FROM {} ORDER BY id", t));
  s.dump(fmt::format("SELECT op, s, k, v FROM {} ORDER BY op, s, k", log));
  return s.take();
}

// Views of every mergeable and materialised kind, read after writes to their tables,
// and a join view written through INSTEAD OF triggers.
Script view_script(int number, Numbers& numbers) {
  // No log table is made here, so write() adds no stamps and behaves like both().
  ScriptBuilder s(number, numbers);
  const std::string t = s.name("vt");
  const std::string u = s.name("vu");
  s.both(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)", t));
  s.both(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, tid INTEGER, c INTEGER)", u));
  s.both(fmt::format("INSERT INTO {} VALUES {}", t, s.t_rows(6)));
  std::string u_rows;
  for (int i = 1; i <= 8; ++i) {
    // tid runs from 1 to 8 while t starts with ids 1 to 6, so some u rows can lack a partner, and
    // some t rows may have several or none.
    u_rows += fmt::format("{}({}, {}, {})", u_rows.empty() ? "" : ", ", i, 1 + s.pick(8),
                          s.chance(5) ? "NULL" : std::to_string(s.pick(9)));
  }
  s.both(fmt::format("INSERT INTO {} VALUES {}", u, u_rows));
  const int c = s.pick(8);
  const std::string filter = s.name("vf");
  const std::string project = s.name("vp");
  const std::string joined = s.name("vj");
  const std::string left = s.name("vl");
  const std::string grouped = s.name("vg");
  const std::string nested = s.name("vn");
  s.both(fmt::format("CREATE VIEW {} AS SELECT * FROM {} WHERE a > {}", filter, t, c));
  s.both(
      fmt::format("CREATE VIEW {} (k, x) AS SELECT id, a FROM {} WHERE b IS NOT NULL", project, t));
  // Both tables have an id, so the one from u is renamed to give the view distinct column names.
  // It is also unique per joined row, which the dump below uses for its order.
  s.both(
      fmt::format("CREATE VIEW {} AS SELECT {}.id, {}.a, {}.c, {}.id AS uid FROM {} JOIN {} ON "
                  "{}.tid = {}.id",
                  joined, t, t, u, u, t, u, u, t));
  // The filter is on the left table only, so rows without a partner stay in the view with a NULL
  // c.
  s.both(
      fmt::format("CREATE VIEW {} AS SELECT p.id, p.b, q.c FROM {} AS p LEFT JOIN {} AS q ON "
                  "q.tid = p.id WHERE p.a IS NOT NULL",
                  left, t, u));
  s.both(
      fmt::format("CREATE VIEW {} AS SELECT tid, COUNT(*) AS n, SUM(c) AS total FROM {} GROUP "
                  "BY tid",
                  grouped, u));
  // A view over the join view, so reading it has to go through two definitions.
  s.both(fmt::format("CREATE VIEW {} AS SELECT id, a, c FROM {} WHERE c > {}", nested, joined,
                     s.pick(5)));
  if (s.chance(2)) {
    const std::string name = s.name("vi");
    // One row of the view is split over both tables. t is written with a NULL b, as the view has
    // no such column, and new.id becomes the tid that joins the two halves again.
    s.trigger(name, fmt::format("INSTEAD OF INSERT ON {} FOR EACH ROW", joined), "",
              fmt::format("INSERT INTO {} VALUES (new.id, new.a, NULL); INSERT INTO {} VALUES "
                          "(new.uid, new.id, new.c)",
                          t, u),
              "NEW");
    // Ids from 102 up stay clear of both tables: t reaches at most 26 in this script, from 6 first
    // rows and 5 writes of up to 4, and u stops at 8.
    s.both(fmt::format("INSERT INTO {} VALUES ({}, {}, {}, {})", joined, 100 + number, s.pick(9),
                       s.pick(9), 100 + number));
  }
  t_writes(s, t, 2 + s.pick(4));
  // The writes above touch only t, so this one makes the views show changes in u as well. A NULL c
  // stays NULL.
  s.both(fmt::format("UPDATE {} SET c = c + 1 WHERE tid % 2 = {}", u, s.pick(2)));
  s.dump(fmt::format("SELECT id, a, b FROM {} ORDER BY id", t));
  s.dump(fmt::format("SELECT id, tid, c FROM {} ORDER BY id", u));
  s.dump(fmt::format("SELECT * FROM {} ORDER BY id", filter));
  s.dump(fmt::format("SELECT k, x FROM {} WHERE x < {} ORDER BY k", project, s.pick(12)));
  s.dump(fmt::format("SELECT id, a, c, uid FROM {} ORDER BY uid", joined));
  // c can be NULL, and the explicit NULLS FIRST keeps the order of groups from hanging on either
  // side's default.
  s.dump(
      fmt::format("SELECT c, COUNT(*), SUM(a) FROM {} WHERE a > {} GROUP BY c ORDER BY c "
                  "NULLS FIRST",
                  joined, s.pick(6) - 2));
  s.dump(fmt::format("SELECT {}.uid, {}.a FROM {} WHERE {}.c IS NOT NULL ORDER BY 1", joined,
                     joined, joined, joined));
  // Rows that tie on id and c also share b, which comes from the one t row with that id, so the
  // order of ties cannot show.
  s.dump(fmt::format("SELECT id, b, c FROM {} ORDER BY id, c NULLS FIRST", left));
  s.dump(fmt::format("SELECT tid, n, total FROM {} ORDER BY tid", grouped));
  // The view's filter on c removes NULLs, so no NULLS FIRST is needed here.
  s.dump(fmt::format("SELECT id, a, c FROM {} ORDER BY id, c", nested));
  return s.take();
}

// ADD, DROP and RENAME COLUMN, RENAME TABLE and DISABLE/ENABLE TRIGGER around writes
// that fire the table's triggers and read its view.
Script alter_script(int number, Numbers& numbers) {
  ScriptBuilder s(number, numbers);
  // Not const: a rename step below replaces it, and each later statement must use the current
  // name.
  std::string t = s.name("at");
  const std::string log = s.name("alog");
  const std::string view = s.name("av");
  s.both(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)", t));
  s.log_table(log);
  s.both(fmt::format("INSERT INTO {} VALUES {}", t, s.t_rows(4)));
  const std::string ins = s.name("ai");
  const std::string upd = s.name("au");
  s.trigger(ins, fmt::format("AFTER INSERT ON {} FOR EACH ROW", t), "",
            fmt::format("INSERT INTO {} VALUES ('i', {}, new.id, new.a)", log, s.stamp()), "NULL");
  s.trigger(upd, fmt::format("AFTER UPDATE ON {} FOR EACH ROW", t), "",
            fmt::format("INSERT INTO {} VALUES ('u', {}, new.id, new.a)", log, s.stamp()), "NULL");
  // Reads only id and a, the two columns that no step below renames or drops, so the view stays
  // valid throughout.
  s.both(fmt::format("CREATE VIEW {} AS SELECT id, a FROM {} WHERE a > 0", view, t));
  // b and has_c mirror the table's present columns. Each ALTER below must update them, or later
  // statements would name columns that are not there.
  std::string b = "b";
  bool has_c = false;
  const int steps = 4 + s.pick(4);
  for (int k = 0; k < steps; ++k) {
    switch (s.pick(6)) {
      case 0:
        if (!has_c) {
          // Rows already in the table take the drawn default, so adding the column shows in the
          // final dump even without later writes.
          s.both(fmt::format("ALTER TABLE {} ADD COLUMN c INTEGER DEFAULT {}", t, s.pick(9)));
          has_c = true;
        } else {
          s.both(fmt::format("ALTER TABLE {} DROP COLUMN c", t));
          has_c = false;
        }
        break;
      case 1: {
        const std::string renamed = b == "b" ? "bb" : "b";
        s.both(fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {}", t, b, renamed));
        b = renamed;
        break;
      }
      case 2: {
        // The step number makes each new name unique within the script. The triggers and the view
        // are not recreated and have to follow the renamed table.
        const std::string renamed = fmt::format("{}_{}", s.name("at"), k);
        s.both(fmt::format("ALTER TABLE {} RENAME TO {}", t, renamed));
        t = renamed;
        break;
      }
      case 3: {
        const char* which = s.chance(2) ? "DISABLE" : "ENABLE";
        if (s.chance(3)) {
          s.each(fmt::format("ALTER TABLE {} {} TRIGGER ALL", t, which),
                 fmt::format("ALTER TABLE {} {} TRIGGER USER", t, which));
        } else {
          // A disabled trigger logs nothing, but write() still counts the statement, so later log
          // rows keep their numbers. Their gaps show when the trigger was off.
          s.both(fmt::format("ALTER TABLE {} {} TRIGGER {}", t, which, s.chance(2) ? ins : upd));
        }
        break;
      }
      default: {
        const std::string c_value = has_c ? fmt::format(", {}", s.pick(9)) : "";
        // Columns are listed by name because b may currently be called bb and c may be absent.
        // take_id gives an id that is new to the table.
        s.write(fmt::format("INSERT INTO {} (id, a, {}{}) VALUES ({}, {}, 'n'{})", t, b,
                            has_c ? ", c" : "", s.take_id(), s.pick(12) - 3, c_value));
        s.write(fmt::format("UPDATE {} SET a = a + 1 WHERE id % 2 = {}", t, s.pick(2)));
        // This update may hit the same rows as the one before it. Each has its own stamp, so the
        // update trigger's log keys stay distinct.
        if (has_c) s.write(fmt::format("UPDATE {} SET c = c * 2 WHERE a > 2", t));
        break;
      }
    }
  }
  // Uses the table and column names as the last step left them.
  s.dump(fmt::format("SELECT id, a, {}{} FROM {} ORDER BY id", b, has_c ? ", c" : "", t));
  s.dump(fmt::format("SELECT op, s, k, v FROM {} ORDER BY op, s, k", log));
  s.dump(fmt::format("SELECT id, a FROM {} ORDER BY id", view));
  return s.take();
}

// Gives 60 scripts of each of the four shapes. The number serves as seed, shape selector and name
// suffix, and the suffix lets the scripts run in one database without clashing.
std::vector<Script> generated_scripts() {
  std::vector<Script> out;
  for (int number = 0; number < 240; ++number) {
    Numbers numbers(static_cast<std::uint64_t>(number));
    switch (number % 4) {
      case 0:
        out.push_back(row_trigger_script(number, numbers));
        break;
      case 1:
        out.push_back(statement_trigger_script(number, numbers));
        break;
      case 2:
        out.push_back(view_script(number, numbers));
        break;
      default:
        out.push_back(alter_script(number, numbers));
        break;
    }
  }
  return out;
}

// A field as psql prints it unaligned: NULL empty, everything else its text.
std::string field_text(const Value& v) {
  // An empty text would look the same as NULL here, but the scripts insert only non-empty texts.
  if (v.is_null()) return "";
  return render_row(Row{v});
}

// Joins the fields with the separator that psql is set to print, so a row can be compared as one
// string.
std::string row_text(const Row& row) {
  std::string out;
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (c > 0) out += '|';
    out += field_text(row[c]);
  }
  return out;
}

// The PostgreSQL side as one psql script: every step followed by an error marker, every
// dump after a line naming it.
std::string postgres_script(const std::vector<Script>& scripts) {
  std::string out;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    for (std::size_t k = 0; k < scripts[i].steps.size(); ++k) {
      // psql's ERROR variable reflects the last statement only. That suffices for a trigger step,
      // because CREATE TRIGGER fails too when its function was not created. The marker carries the
      // script and step numbers so that the test can quote the refused text.
      out += fmt::format("{};\n\\if :ERROR\n\\echo PGERROR:{}:{}\n\\endif\n",
                         scripts[i].steps[k].postgres, i, k);
    }
    for (std::size_t d = 0; d < scripts[i].dumps.size(); ++d) {
      // The marker comes before the query, so the lines that follow it belong to that dump until
      // the next marker.
      out += fmt::format("\\echo D:{}:{}\n{};\n", i, d, scripts[i].dumps[d]);
    }
  }
  return out;
}

class PostgresDdl : public InsertTest {};

TEST_F(PostgresDdl, GeneratedTriggerViewAndAlterScriptsAgree) {
  auto cluster = keldorn::testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  const std::vector<Script> scripts = generated_scripts();
  ASSERT_GE(scripts.size(), 200u);
  // PostgreSQL runs all the scripts in one go, before the engine starts on the first.
  auto output = cluster->run_script(postgres_script(scripts));
  ASSERT_TRUE(output.has_value()) << output.error();

  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::string>> dumps;
  // emplace keeps only the first refusal of a script, as later ones may merely follow from it.
  std::map<std::size_t, std::string> refused;
  std::optional<std::pair<std::size_t, std::size_t>> current;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::size_t script = 0;
    std::size_t index = 0;
    // Error markers are tested first because `current` stays set while the next script's steps
    // run, and a marker would otherwise be stored as a row of the previous dump. No dump row
    // starts with either marker, since first columns hold numbers, NULLs or trigger labels.
    if (std::sscanf(line.c_str(), "PGERROR:%zu:%zu", &script, &index) == 2) {
      refused.emplace(script, scripts[script].steps[index].postgres);
    } else if (std::sscanf(line.c_str(), "D:%zu:%zu", &script, &index) == 2) {
      current = std::pair{script, index};
      dumps[*current];
    } else if (current) {
      dumps[*current].push_back(line);
    }
  }

  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const Script& script = scripts[i];
    SCOPED_TRACE(fmt::format("script {}", i));
    // A refused script is reported and not run on the engine, as its dumps could not be compared.
    if (auto found = refused.find(i); found != refused.end()) {
      ADD_FAILURE() << "PostgreSQL refused: " << found->second;
      continue;
    }
    bool ran = true;
    for (const Step& step : script.steps) {
      auto result = conn->execute(step.ours, {});
      if (!result) {
        // Later steps build on this one, so the script is given up at its first failure. The
        // remaining scripts have their own tables and still run.
        ADD_FAILURE() << step.ours << ": " << result.error().message();
        ran = false;
        break;
      }
    }
    if (!ran) continue;
    for (std::size_t d = 0; d < script.dumps.size(); ++d) {
      SCOPED_TRACE(script.dumps[d]);
      auto result = conn->execute(script.dumps[d], {});
      ASSERT_TRUE(result.has_value()) << result.error().message();
      // A dump must yield rows; any other kind of result ends the test.
      const auto* rows = std::get_if<QueryResult>(&result->node);
      ASSERT_NE(rows, nullptr);
      std::vector<std::string> ours;
      for (const Row& row : rows->rows) ours.push_back(row_text(row));
      const std::vector<std::string>& theirs = dumps[std::pair{i, d}];
      // Compared in order, which works because each dump's ORDER BY leaves no visible ties.
      EXPECT_EQ(ours, theirs);
    }
  }
}

}  // namespace postgres_ddl_comparison_test
}  // namespace
}  // namespace keldorn::sql::testing
