// The small catalog vocabularies that CREATE TABLE, CREATE INDEX and ALTER TABLE
// records share with the catalog's own table schema: generated-column kinds,
// referential actions, index kinds and table CHECK constraints. Their numbering is
// part of the stored catalog format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

enum class GeneratedKind : std::uint8_t { Stored = 0, Virtual = 1 };

enum class FkAction : std::uint8_t {
  NoAction = 0,  // also when no action was written
  Restrict = 1,
  Cascade = 2,
  SetNull = 3,
  SetDefault = 4,
};

enum class GinOpClass : std::uint8_t { JsonbOps = 0, JsonbPathOps = 1 };

enum class AnnMetric : std::uint8_t { L2 = 0, Inner = 1, Cosine = 2 };

// The kind of a non-B-tree index.
struct InvertedKind {
  struct Gin {
    GinOpClass op_class = GinOpClass::JsonbOps;
    bool operator==(const Gin&) const = default;
  };
  struct Fts {
    std::uint8_t config_id = 1;  // 0 simple, 1 English
    bool operator==(const Fts&) const = default;
  };
  struct Ann {
    AnnMetric metric = AnnMetric::L2;
    bool operator==(const Ann&) const = default;
  };
  std::variant<Gin, Fts, Ann> node;
  bool operator==(const InvertedKind&) const = default;
};

struct IndexKind {
  struct BTree {
    bool operator==(const BTree&) const = default;
  };
  struct Inverted {
    InvertedKind kind;
    bool operator==(const Inverted&) const = default;
  };
  std::variant<BTree, Inverted> node;
  bool is_btree() const { return node.index() == 0; }
  bool operator==(const IndexKind&) const = default;
};

struct TableCheckConstraint {
  std::optional<std::string> name;  // as written
  Expr expr;
  std::string sql;  // the canonical text `expr` was converted from
  bool operator==(const TableCheckConstraint&) const = default;
};

}  // namespace keldorn::sql
