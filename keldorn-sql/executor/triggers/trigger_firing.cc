/*
 * Runs the triggers filed for a target when its rows change, inside the caller's write
 * transaction. Row triggers run once per changed row, with the old and new values installed as a
 * frame; statement triggers run once per call and can read the changed rows from temporary
 * transition tables. Both kinds are selected by the same test, may be held back by a WHEN
 * condition, and then run a body whose parsed form is cached in the catalog. Bodies change tables
 * and so can fire further triggers, which is why a thread-local depth count limits the nesting.
 */
#include "keldorn-sql/executor/helpers/trigger_firing.h"

#include <fmt/format.h>

#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/eval/trigger_row_frame.h"
#include "keldorn-sql/executor/dml/execute_delete.h"
#include "keldorn-sql/executor/dml/execute_update.h"
#include "keldorn-sql/executor/dml/query_bodies.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/run_insert.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/table_triggers.h"
#include "keldorn-sql/schema/transition_scopes.h"
#include "keldorn-sql/types/condition_truth.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

// Number of firings now open on this thread. TriggerDepthLevel changes it and enter_level compares
// it with the limit.
thread_local std::uint32_t trigger_depth = 0;
// Grows with each transition table and is not reset when a firing ends, so a trigger that fires
// again inside its own body gets other storage names.
thread_local std::uint64_t transition_sequence = 0;

// One level of trigger nesting on this thread, given back on every return.
class TriggerDepthLevel {
 public:
  TriggerDepthLevel() { ++trigger_depth; }
  ~TriggerDepthLevel() { --trigger_depth; }
  // A copy would give the same level back twice and could wrap the unsigned count below zero.
  TriggerDepthLevel(const TriggerDepthLevel&) = delete;
  TriggerDepthLevel& operator=(const TriggerDepthLevel&) = delete;
};

// Tests whether one more level may open but does not open it: the caller creates the
// TriggerDepthLevel after this succeeds. Since the count still excludes the new level, exactly
// kMaxTriggerDepth levels can be nested and the next one fails.
SqlResult<void> enter_level(const txn::WriteTxn& txn) {
  if (trigger_depth >= kMaxTriggerDepth) {
    return std::unexpected(SqlError::unsupported(
        fmt::format("trigger recursion limit ({}) exceeded", kMaxTriggerDepth)));
  }
  if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
  return {};
}

// An UPDATE event with a column list matches when at least one listed column was assigned, whether
// or not its value changed. For a list of price, assigning Price and qty matches, as ASCII case is
// ignored, while assigning qty alone moves on to the trigger's next event. Other kinds of event
// ignore the list.
bool event_matches(const TriggerDef& trigger, const TriggerChange& change) {
  for (const TriggerEvent& event : trigger.events) {
    if (event.kind != change.kind) continue;
    if (change.kind != TriggerEvent::Kind::Update || event.columns.empty()) return true;
    for (const std::string& column : event.columns) {
      for (const std::string& assigned : change.assigned) {
        if (base::ascii_iequals(column, assigned)) return true;
      }
    }
  }
  return false;
}

// The field comparisons come first, so the loops over events and column names run just for
// triggers that could otherwise fire.
bool fires(const TriggerDef& trigger, const TriggerChange& change, TriggerTiming timing,
           TriggerGranularity granularity) {
  return trigger.enabled && trigger.timing == timing && trigger.granularity == granularity &&
         event_matches(trigger, change);
}

// The cache of parsed trigger texts, emptied when the catalog has changed since it
// was filled. The cell is held only while one entry is found or added, never while a
// body runs (a body fires further triggers).
template <class Parsed, class Parse>
SqlResult<std::shared_ptr<const Parsed>> cached_parse(
    Catalog& catalog, NameMap<std::shared_ptr<const Parsed>> TriggerTextCache::*entries,
    const std::string& sql, Parse parse) {
  auto cache = catalog.trigger_texts.exclusive();
  if (!cache) return std::unexpected(std::move(cache.error()));
  // A changed generation discards conditions and bodies together, and the new number is recorded
  // at once so that the next lookup does not empty the cache again.
  if ((*cache)->generation != catalog.generation) {
    **cache = TriggerTextCache{};
    (*cache)->generation = catalog.generation;
  }
  NameMap<std::shared_ptr<const Parsed>>& map = (**cache).*entries;
  // Entries are filed by their SQL text, so triggers with the same text share one parse.
  if (auto found = map.find(sql); found != map.end()) return found->second;
  auto parsed = parse(sql);
  // A failed parse is not cached; the text is parsed again at its next use and reports its error
  // again.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Shared ownership lets a running body keep its statements even if a nested firing empties the
  // cache meanwhile.
  auto shared = std::make_shared<const Parsed>(std::move(*parsed));
  map.emplace(sql, shared);
  return shared;
}

SqlResult<std::shared_ptr<const Expr>> parsed_condition(Catalog& catalog, const std::string& sql) {
  return cached_parse<Expr>(catalog, &TriggerTextCache::conditions, sql,
                            [](std::string_view text) { return parse_expression(text); });
}

SqlResult<std::shared_ptr<const std::vector<Statement>>> parsed_body(Catalog& catalog,
                                                                     const std::string& sql) {
  return cached_parse<std::vector<Statement>>(
      catalog, &TriggerTextCache::bodies, sql,
      [](std::string_view text) { return parse_statements(text, true); });
}

// Evaluates a WHEN text and reduces its value to a truth value. Either row pointer may be null
// when that side does not exist; with both null the column map is empty, so a statement trigger's
// condition has no columns to refer to.
SqlResult<bool> eval_trigger_when(Catalog& catalog, const std::string& sql,
                                  std::span<const ColumnSchema> columns, const Row* old_row,
                                  const Row* new_row, const buffer::CancelFlag* cancel) {
  auto parsed = parsed_condition(catalog, sql);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const ColumnMap map =
      build_column_map(old_row || new_row ? columns : std::span<const ColumnSchema>());
  EvalContext context;
  context.columns = &map;
  // The current row is the new one if present, otherwise the old one, so a condition on a DELETE
  // sees the removed row. Both sides are also set separately below.
  if (new_row != nullptr) {
    context.row = *new_row;
  } else if (old_row != nullptr) {
    context.row = *old_row;
  }
  context.cancel = cancel;
  context.trigger_columns = &map;
  if (old_row != nullptr) context.old_row = std::span<const Value>(*old_row);
  if (new_row != nullptr) context.new_row = std::span<const Value>(*new_row);
  auto value = eval_expr(**parsed, context);
  if (!value) return std::unexpected(std::move(value.error()));
  return condition_truth(*value);
}

// Runs one statement for its effect: counts and result rows are dropped and just errors are passed
// on. An error does not undo what earlier statements of the body did; it travels up to the caller,
// who holds the transaction.
SqlResult<void> run_body_statement(txn::WriteTxn& txn, Catalog& catalog,
                                   const Statement& statement) {
  if (const auto* insert = statement.get_if<InsertStmt>()) {
    auto inserted = run_insert_with_own_scratch(txn, catalog, *insert);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
  }
  if (const auto* update = statement.get_if<UpdateStmt>()) {
    auto changed = execute_update(txn, catalog, *update);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
  }
  if (const auto* del = statement.get_if<DeleteStmt>()) {
    auto removed = execute_delete(txn, catalog, *del);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  }
  if (const auto* query = statement.get_if<SelectQuery>()) {
    // Starts empty, so the CTE names of the statement that fired the trigger are not passed to the
    // body.
    CteScope scope;
    auto rows = execute_query_mut(txn, catalog, *query, scope);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return {};
  }
  return std::unexpected(SqlError::unsupported(
      fmt::format("trigger body cannot execute {}", statement_kind_name(statement.kind()))));
}

// The body's statements in order, on a stack with room for the statements it nests.
SqlResult<void> run_trigger_body(txn::WriteTxn& txn, Catalog& catalog, const std::string& sql) {
  return platform::with_stack_headroom([&]() -> SqlResult<void> {
    auto statements = parsed_body(catalog, sql);
    if (!statements) return std::unexpected(std::move(statements.error()));
    for (const Statement& statement : **statements) {
      // The first failing statement ends the body, and the ones after it are not run.
      if (auto ran = run_body_statement(txn, catalog, statement); !ran) return ran;
    }
    return {};
  });
}

// A transition table: the subject's columns, no key of their own (rows are stored
// under their ordinal), registered under its storage name for the body's lookups.
SqlResult<void> create_transition_storage(txn::WriteTxn& txn, Catalog& catalog,
                                          const std::string& storage,
                                          std::span<const ColumnSchema> columns,
                                          std::span<const Row> rows) {
  TableParts parts;
  parts.name = storage;
  for (const ColumnSchema& column : columns) {
    ColumnSchema copy = column;
    // The captured rows already hold final values, so defaults, checks and generation rules are
    // removed from the copy. A generated column thereby becomes an ordinary one that stores the
    // captured value instead of computing it again.
    copy.default_expr.reset();
    copy.default_sql.reset();
    copy.check_expr.reset();
    copy.check_sql.reset();
    copy.generated_expr.reset();
    copy.generated_sql.reset();
    copy.generated_kind.reset();
    parts.columns.push_back(std::move(copy));
  }
  auto schema = build_physical_layout(std::move(parts));
  if (!schema) {
    return std::unexpected(
        SqlError::invalid_value("unrepresentable schema column layout (internal error)"));
  }
  // The table is created, then its schema is registered, then the rows are written. A failure part
  // way through leaves the earlier steps in place, and the TransitionTables destructor cleans them
  // up.
  if (auto created = txn::create_table(txn, storage); !created) {
    return std::unexpected(SqlError::storage(std::move(created.error())));
  }
  {
    // The inner block gives the exclusive hold back before the rows are written.
    auto transient = catalog.transition_tables.exclusive();
    if (!transient) return std::unexpected(std::move(transient.error()));
    (*transient)->insert_or_assign(storage, *schema);
  }
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    // Keys are simply 0, 1, 2 and so on, so rows with identical values, or with the same key in
    // the subject table, do not collide.
    const Value ordinal = Value::integer(static_cast<std::int64_t>(i));
    if (auto encoded = encode_primary_key(std::span<const Value>(&ordinal, 1), key); !encoded) {
      return encoded;
    }
    if (auto encoded = encode_stored_row(*schema, rows[i], bytes); !encoded) return encoded;
    if (auto stored = txn::table_insert(txn, storage, key, bytes, true); !stored) {
      return std::unexpected(SqlError::storage(std::move(stored.error())));
    }
  }
  return {};
}

// The transition tables of one firing, dropped and forgotten when it ends.
class TransitionTables {
 public:
  TransitionTables(txn::WriteTxn& txn, Catalog& catalog) : txn_(txn), catalog_(catalog) {}
  // Removes the schemas first and then the stored tables. The tables are dropped even if the
  // catalog's map cannot be locked, and drop failures are ignored because a destructor has no way
  // to return them.
  ~TransitionTables() {
    if (auto transient = catalog_.transition_tables.exclusive()) {
      for (const std::string& name : names_) (*transient)->erase(name);
    }
    for (const std::string& name : names_) (void)txn::drop_table(txn_, name);
  }
  TransitionTables(const TransitionTables&) = delete;
  TransitionTables& operator=(const TransitionTables&) = delete;

  SqlResult<std::string> add(const std::string& trigger, std::string_view side,
                             std::span<const ColumnSchema> columns, std::span<const Row> rows) {
    // The number advances per table, not per firing: for a trigger named audit the two sides could
    // be __trans_audit_7_old and __trans_audit_8_new.
    ++transition_sequence;
    std::string storage = fmt::format("__trans_{}_{}_{}", trigger, transition_sequence, side);
    // Recorded before creation, so that a table whose setup fails half way is still dropped by the
    // destructor.
    names_.push_back(storage);
    if (auto made = create_transition_storage(txn_, catalog_, storage, columns, rows); !made) {
      return std::unexpected(std::move(made.error()));
    }
    return storage;
  }

 private:
  txn::WriteTxn& txn_;
  Catalog& catalog_;
  std::vector<std::string> names_;
};

// Fires a single statement trigger: condition, transition tables, alias binding, body. The tables
// exist for this one firing and are gone when it returns, on success and on error alike.
SqlResult<void> fire_one_statement_trigger(txn::WriteTxn& txn, Catalog& catalog,
                                           const TriggerDef& trigger,
                                           std::span<const ColumnSchema> columns,
                                           std::span<const Row> old_rows,
                                           std::span<const Row> new_rows) {
  // Tested before any transition table is built, so a condition that does not hold costs no
  // copying of rows.
  if (trigger.when_sql) {
    auto holds =
        eval_trigger_when(catalog, *trigger.when_sql, {}, nullptr, nullptr, txn.cancel.get());
    if (!holds) return std::unexpected(std::move(holds.error()));
    if (!*holds) return {};
  }
  // Declared before the scope guard below, so on return the guard is destroyed first and the
  // aliases are unbound before their tables are dropped.
  TransitionTables tables(txn, catalog);
  TransitionScope scope;
  // A side is copied just when the trigger gives it an alias; a trigger without a REFERENCING part
  // runs with no transition tables.
  if (trigger.referencing) {
    if (const auto& alias = trigger.referencing->old_table_alias) {
      auto storage = tables.add(trigger.name, "old", columns, old_rows);
      if (!storage) return std::unexpected(std::move(storage.error()));
      // Maps the alias, in lower case, to the generated storage name, which is how the body's use
      // of the alias finds this firing's table.
      scope.emplace(ascii_lower(*alias), std::move(*storage));
    }
    if (const auto& alias = trigger.referencing->new_table_alias) {
      auto storage = tables.add(trigger.name, "new", columns, new_rows);
      if (!storage) return std::unexpected(std::move(storage.error()));
      scope.emplace(ascii_lower(*alias), std::move(*storage));
    }
  }
  // Kept in an optional outside the if, so that the binding lasts until the body has finished.
  std::optional<TransitionScopeGuard> bound;
  if (!scope.empty()) bound.emplace(std::move(scope));
  return run_trigger_body(txn, catalog, trigger.body_sql);
}

}  // namespace

// Leaves the WHEN condition, timing and granularity untested, so true means that some trigger may
// run for this change, not that one will.
bool has_enabled_triggers(const Catalog& catalog, std::string_view target,
                          const TriggerChange& change) {
  std::span<const TriggerDef> filed = table_triggers(catalog, target);
  if (filed.empty()) return false;
  for (const TriggerDef& trigger : filed) {
    if (trigger.enabled && event_matches(trigger, change)) return true;
  }
  return false;
}

// Applies the same selection test as the firing functions, so false means that a firing with these
// arguments would run no body. WHEN conditions are again left out.
bool has_enabled_triggers(const Catalog& catalog, std::string_view target,
                          const TriggerChange& change, TriggerTiming timing,
                          TriggerGranularity granularity) {
  std::span<const TriggerDef> filed = table_triggers(catalog, target);
  if (filed.empty()) return false;
  for (const TriggerDef& trigger : filed) {
    if (fires(trigger, change, timing, granularity)) return true;
  }
  return false;
}

// Fires the row triggers for one changed row, in the order of the target's list. A null row
// pointer means that side does not exist, as with the old row of an INSERT. The result is true
// when an INSTEAD OF body ran, which tells the caller that the change was handled by the trigger;
// one held back by its WHEN does not count. The first error ends the firing and skips the
// remaining triggers.
SqlResult<bool> fire_triggers(txn::WriteTxn& txn, Catalog& catalog, std::string_view target,
                              const TriggerChange& change, TriggerTiming timing,
                              std::span<const ColumnSchema> columns, const Row* old_row,
                              const Row* new_row) {
  if (auto entered = enter_level(txn); !entered) return std::unexpected(entered.error());
  TriggerDepthLevel level;
  std::span<const TriggerDef> filed = table_triggers(catalog, target);
  if (filed.empty()) return false;
  bool instead = false;
  // The catalog's own list: a body holds only INSERT, UPDATE, DELETE and SELECT
  // statements, so no firing changes the list being walked.
  for (const TriggerDef& trigger : filed) {
    if (!fires(trigger, change, timing, TriggerGranularity::ForEachRow)) continue;
    if (trigger.when_sql) {
      auto holds = eval_trigger_when(catalog, *trigger.when_sql, columns, old_row, new_row,
                                     txn.cancel.get());
      if (!holds) return std::unexpected(std::move(holds.error()));
      if (!*holds) continue;
    }
    // An empty optional marks a side that does not exist, which differs from a row that is
    // present.
    std::optional<std::span<const Value>> old_values;
    std::optional<std::span<const Value>> new_values;
    if (old_row != nullptr) old_values = std::span<const Value>(*old_row);
    if (new_row != nullptr) new_values = std::span<const Value>(*new_row);
    // The frame refers to the caller's rows through spans, so these must stay alive and unmoved
    // while the body runs. It is declared before its scope object, which is therefore destroyed
    // first and does not outlive the frame it points to.
    const TriggerRowFrame frame(columns, columns, old_values, new_values);
    TriggerRowFrameScope installed(&frame);
    if (auto ran = run_trigger_body(txn, catalog, trigger.body_sql); !ran) {
      return std::unexpected(std::move(ran.error()));
    }
    if (trigger.timing == TriggerTiming::InsteadOf) instead = true;
  }
  return instead;
}

// Fires each matching statement trigger once per call, however many rows were changed; empty row
// lists do not prevent the firing and just give empty transition tables.
SqlResult<void> fire_statement_triggers(txn::WriteTxn& txn, Catalog& catalog,
                                        std::string_view target, const TriggerChange& change,
                                        TriggerTiming timing, std::span<const ColumnSchema> columns,
                                        std::span<const Row> old_rows,
                                        std::span<const Row> new_rows) {
  if (auto entered = enter_level(txn); !entered) return entered;
  TriggerDepthLevel level;
  std::span<const TriggerDef> filed = table_triggers(catalog, target);
  if (filed.empty()) return {};
  for (const TriggerDef& trigger : filed) {
    if (!fires(trigger, change, timing, TriggerGranularity::ForEachStatement)) continue;
    // Each trigger gets its own transition tables from the same row lists, and they are dropped
    // before the next trigger starts, so changes made to one trigger's copies are not seen by
    // another.
    if (auto fired = fire_one_statement_trigger(txn, catalog, trigger, columns, old_rows, new_rows);
        !fired) {
      return fired;
    }
  }
  return {};
}

}  // namespace keldorn::sql
