// information_schema.triggers (one row per trigger and event, in the order the trigger
// lists its events) and keldorn_triggers_status (one row per trigger with its enabled
// flag). Both list triggers by target, then name, bytewise. action_order numbers the
// triggers of one table, event, timing and granularity from 1 in that order.
#include <array>
#include <map>
#include <string>
#include <tuple>

#include "keldorn-sql/system_tables/catalog_system_table.h"
#include "keldorn-sql/system_tables/name_order.h"
#include "keldorn-sql/system_tables/production_poll.h"
#include "keldorn-sql/system_tables/system_table_set.h"

namespace keldorn::sql {
namespace {

// Position is the contract with the row initializer in SchemaTriggersTable::produce, which has one
// value for each of the 17 names in this order.
constexpr std::array<std::string_view, 17> kTriggerColumns = {"trigger_catalog",
                                                              "trigger_schema",
                                                              "trigger_name",
                                                              "event_manipulation",
                                                              "event_object_catalog",
                                                              "event_object_schema",
                                                              "event_object_table",
                                                              "action_order",
                                                              "action_condition",
                                                              "action_statement",
                                                              "action_orientation",
                                                              "action_timing",
                                                              "action_reference_old_table",
                                                              "action_reference_new_table",
                                                              "action_reference_old_row",
                                                              "action_reference_new_row",
                                                              "created"};

constexpr std::array<std::string_view, 3> kStatusColumns = {"trigger_name", "table_name",
                                                            "enabled"};

// Sorts pointers instead of copying definitions. They point into catalog.triggers, so the catalog
// must stay unchanged for as long as the result is used. The collecting loop does not poll; the
// flag goes only to the sort.
SqlResult<std::vector<const TriggerDef*>> triggers_by_target(const Catalog& catalog,
                                                             const buffer::CancelFlag* cancel) {
  std::vector<const TriggerDef*> triggers;
  for (const auto& [table, list] : catalog.triggers) {
    // The map key is not used: the sort goes by each definition's own target. With y, x, z, w
    // stored on t and q on a, the result is q, w, x, y, z.
    for (const TriggerDef& trigger : list) triggers.push_back(&trigger);
  }
  return sort_by_name(
      std::move(triggers),
      [](const TriggerDef* t) {
        // A tuple of views spares copying both strings at each key call; the text belongs to the
        // TriggerDef and outlives the sort.
        return std::tuple<std::string_view, std::string_view>(t->target, t->name);
      },
      cancel);
}

// There is no default case, so a compiler can warn when an enumerator is added. The return after
// the switch serves only a value outside the listed kinds.
std::string_view event_name(TriggerEvent::Kind kind) {
  switch (kind) {
    case TriggerEvent::Kind::Insert:
      return "INSERT";
    case TriggerEvent::Kind::Update:
      return "UPDATE";
    case TriggerEvent::Kind::Delete:
      return "DELETE";
  }
  return "DELETE";
}

std::string_view timing_name(TriggerTiming timing) {
  switch (timing) {
    case TriggerTiming::Before:
      return "BEFORE";
    case TriggerTiming::After:
      return "AFTER";
    case TriggerTiming::InsteadOf:
      return "INSTEAD OF";
  }
  return "INSTEAD OF";
}

// An absent optional becomes SQL NULL, while one holding empty text stays a text value of length
// zero.
Value optional_text(const std::optional<std::string>& text) {
  return text ? Value::text(*text) : Value::null();
}

class SchemaTriggersTable final : public CatalogSystemTable {
 public:
  std::string_view name() const override { return "information_schema.triggers"; }
  std::span<const std::string_view> columns() const override { return kTriggerColumns; }

  SqlResult<std::vector<Row>> produce(const Catalog& catalog, ProductionPoll& poll) const override {
    const buffer::CancelFlag* cancel = poll.flag();
    auto triggers = triggers_by_target(catalog, cancel);
    if (!triggers) return std::unexpected(std::move(triggers.error()));
    using Combination =
        std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>;
    // The last number given out per combination. Keys are views of the catalog's target text and
    // of string literals, both of which outlive the map. The numbers follow the loop order, so the
    // triggers must already be sorted here: x before y on the same table, event, timing and
    // granularity gives 1 and 2.
    std::map<Combination, std::int64_t> action_orders;
    std::vector<Row> rows;
    for (const TriggerDef* trigger : *triggers) {
      const std::string_view orientation =
          trigger->granularity == TriggerGranularity::ForEachRow ? "ROW" : "STATEMENT";
      const std::string_view timing = timing_name(trigger->timing);
      // One step and one row per event, so a trigger without events leaves no row here. A disabled
      // trigger is listed like the others.
      for (const TriggerEvent& event : trigger->events) {
        if (auto s = poll.before_step(); !s) return std::unexpected(std::move(s.error()));
        const std::string_view manipulation = event_name(event.kind);
        // A new combination starts at zero in the map and the increment comes first, so its first
        // trigger gets 1. A trigger on DELETE and INSERT counts in two separate combinations.
        const std::int64_t order =
            ++action_orders[Combination(trigger->target, manipulation, timing, orientation)];
        // Without transition tables both alias columns are NULL; with them, only an alias that was
        // not given is.
        const std::optional<TransitionTables>& referencing = trigger->referencing;
        rows.push_back(
            {Value::text(kCatalogName), Value::text(kSchemaName), Value::text(trigger->name),
             Value::text(manipulation), Value::text(kCatalogName), Value::text(kSchemaName),
             Value::text(trigger->target), Value::integer(order), optional_text(trigger->when_sql),
             Value::text(trigger->body_sql), Value::text(orientation), Value::text(timing),
             referencing ? optional_text(referencing->old_table_alias) : Value::null(),
             referencing ? optional_text(referencing->new_table_alias) : Value::null(),
             Value::null(), Value::null(), Value::timestamp(trigger->created)});
      }
    }
    return rows;
  }
};

class TriggersStatusTable final : public CatalogSystemTable {
 public:
  std::string_view name() const override { return "keldorn_triggers_status"; }
  std::span<const std::string_view> columns() const override { return kStatusColumns; }

  SqlResult<std::vector<Row>> produce(const Catalog& catalog, ProductionPoll& poll) const override {
    const buffer::CancelFlag* cancel = poll.flag();
    auto triggers = triggers_by_target(catalog, cancel);
    if (!triggers) return std::unexpected(std::move(triggers.error()));
    std::vector<Row> rows;
    // One row per trigger whatever its events, so a trigger with an empty event list still appears
    // here.
    for (const TriggerDef* trigger : *triggers) {
      if (auto s = poll.before_step(); !s) return std::unexpected(std::move(s.error()));
      rows.push_back({Value::text(trigger->name), Value::text(trigger->target),
                      Value::boolean(trigger->enabled)});
    }
    return rows;
  }
};

}  // namespace

std::shared_ptr<const SystemTable> make_schema_triggers_table() {
  return std::make_shared<SchemaTriggersTable>();
}
std::shared_ptr<const SystemTable> make_triggers_status_table() {
  return std::make_shared<TriggersStatusTable>();
}

}  // namespace keldorn::sql
