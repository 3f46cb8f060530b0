// Stand-in for the statement converter's catalog vocabulary (generated-column kinds,
// referential actions, index kinds, table CHECK constraints) until it is on main;
// the same names and numbering, replaced by an include of the converter's header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace keldorn::sql {

struct Expr;

enum class GeneratedKind : std::uint8_t { Stored = 0, Virtual = 1 };

enum class FkAction : std::uint8_t {
  NoAction = 0,
  Restrict = 1,
  Cascade = 2,
  SetNull = 3,
  SetDefault = 4,
};

enum class GinOpClass : std::uint8_t { JsonbOps = 0, JsonbPathOps = 1 };

enum class AnnMetric : std::uint8_t { L2 = 0, Inner = 1, Cosine = 2 };

struct InvertedKind {
  struct Gin {
    GinOpClass op_class = GinOpClass::JsonbOps;
    bool operator==(const Gin&) const = default;
  };
  struct Fts {
    std::uint8_t config_id = 1;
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
  std::optional<std::string> name;
  std::shared_ptr<const Expr> expr;
  std::string sql;
};

}  // namespace keldorn::sql
