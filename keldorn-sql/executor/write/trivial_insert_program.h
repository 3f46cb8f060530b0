// The precompiled row program of the most frequent INSERT: one VALUES row of `$n`
// parameters and literals into a table with one INTEGER primary key, every stored value
// an INTEGER the program can compute without evaluating anything. The program is the
// row's encoded image with its fixed cells in place, the operations that patch its
// INTEGER payloads from the parameters, the parent-key probes of its foreign keys, the
// entries of its plain B-tree indexes and what a key already present means. It is
// built once per compilation against the catalog of one generation, then only read.
// Any shape it cannot serve gets no program, silently, and runs the general way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "keldorn-sql/executor/helpers/conflict_plan.h"
#include "keldorn-sql/relation/column_values.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// One supplied value of a single VALUES row: a literal already coerced to its column's
// type, or a parameter (counted from 0: `$1` is 0) with its column's declared type.
struct ValueSlot {
  struct Constant {
    Value value;
  };
  struct Parameter {
    std::uint64_t index = 0;
    DataType type;
  };
  std::variant<Constant, Parameter> node;
  std::size_t column = 0;
};

// A generated column an INSERT computes, with its compiled form.
struct GeneratedSlot {
  std::size_t column = 0;
  GeneratedForm form;
};

// One 8-byte payload written at `offset` of the row, checked signed arithmetic:
// CopyParam the parameter, WriteConstant `a`, AddParams param + param2, LinearParam
// param x a + b (the product first).
struct RowOp {
  enum class Kind : std::uint8_t {
    CopyParam = 0,
    WriteConstant = 1,
    AddParams = 2,
    LinearParam = 3
  };
  Kind kind = Kind::CopyParam;
  std::uint8_t param = 0;
  std::uint8_t param2 = 0;
  std::uint32_t offset = 0;
  std::int64_t a = 0;
  std::int64_t b = 0;
};

// A foreign key whose parent's primary key must hold the child parameters' key.
struct ParentKeyCheck {
  std::string parent;     // the parent table's tree (the catalog's name)
  std::string violation;  // what a missing parent reports: the constraint's name, else the parent
                          // as written
  std::vector<std::uint8_t> params;  // in key-column order
};

// A non-unique B-tree index: its tree and, per key column, the parameter and collation.
struct IndexEntrySpec {
  std::string tree;
  std::vector<std::pair<std::uint8_t, Collation>> parts;
};

// What a primary key already present means: DuplicateKey (Plain), nothing (DoNothing),
// or the counters moved in the stored row (DoUpdate).
struct ConflictMode {
  enum class Kind : std::uint8_t { Plain, DoNothing, DoUpdate };
  Kind kind = Kind::Plain;
  std::vector<CounterAssignment> counters;  // DoUpdate only
};

struct TrivialInsertProgram {
  std::vector<std::uint8_t> image;
  std::vector<RowOp> ops;
  std::vector<ParentKeyCheck> fk_checks;
  std::vector<IndexEntrySpec> index_entries;
  ConflictMode conflict;
  std::uint8_t pk_param = 0;
};

// The program of one single-row INSERT, or none when any of its rules does not hold.
// `stored_slots` pairs every stored non-key column that is not VIRTUAL with its
// physical slot; `generated` lists the generated columns the INSERT computes.
std::optional<TrivialInsertProgram> build_trivial_program(
    std::span<const ValueSlot> value_slots, std::size_t physical_width,
    std::span<const std::pair<std::size_t, std::uint16_t>> stored_slots,
    std::span<const GeneratedSlot> generated, const TableSchema& table,
    const ConflictPlan* conflict, const Catalog& catalog);

// The table has an enabled BEFORE or AFTER trigger, of either granularity, on INSERT.
bool has_insert_trigger(const Catalog& catalog, const std::string& table);
// The same on UPDATE, with or without an OF column list.
bool has_update_trigger(const Catalog& catalog, const std::string& table);

// Every foreign key names another table that exists, by exactly its primary-key
// columns, and no such column compares other than byte-wise.
bool fks_reference_parent_keys(std::span<const ForeignKeySchema> fks, const Catalog& catalog,
                               const std::string& table);

// Every DEFAULT and GENERATED expression of the columns is pure.
bool defaults_and_generated_pure(std::span<const ColumnSchema> columns);

// A VALUES source some of whose expressions hold a subquery.
bool values_contain_subquery(const InsertSource& source);

}  // namespace keldorn::sql
