/*
 * Matches a clause that is one JSON containment test to an inverted index and hands back a scan,
 * or nothing when a step does not fit. The checks narrow in order: the operator, the column on its
 * left, a usable index, the constant on its right, and last the keys taken from that constant. The
 * scan carries the clause as its filter and asks for a recheck, since a row can hold each key
 * without containing the document.
 */
#include "keldorn-sql/planner/gin_search.h"

#include <algorithm>
#include <vector>

#include "keldorn-sql/json/jsonb_gin_keys.h"
#include "keldorn-sql/planner/index_tree_name.h"
#include "keldorn-sql/planner/planner_constant.h"
#include "keldorn-sql/planner/table_column_lookup.h"

namespace keldorn::sql {
namespace {

constexpr std::uint8_t kObjectKeyEntry = 0x01;

const IndexDef* gin_index_on(const TableSchema& table, std::uint64_t column) {
  for (const IndexDef& index : table.indexes) {
    const auto* inverted = std::get_if<IndexKind::Inverted>(&index.kind.node);
    // A partial index is passed over because nothing here tests that the clause implies its
    // predicate, and rows outside the predicate have no entries to find.
    if (inverted == nullptr || index.predicate_expr) continue;
    if (!std::holds_alternative<InvertedKind::Gin>(inverted->kind.node)) continue;
    if (index.key_parts.size() != 1) continue;
    const auto* key = std::get_if<ColumnKey>(&index.key_parts.front());
    if (key != nullptr && key->position == column) return &index;
  }
  return nullptr;
}

}  // namespace

std::optional<ScanPlan::InvertedScan> plan_gin_search(const TableSchema& table, const Expr& where) {
  const auto* contains = where.get_if<Expr::BinaryOp>();
  if (contains == nullptr || contains->op != BinaryOperator::JsonContains) return std::nullopt;
  auto column = table_column_position(table, *contains->left);
  if (!column) return std::nullopt;
  const IndexDef* index = gin_index_on(table, *column);
  if (index == nullptr) return std::nullopt;
  // Only a document the operator reads as one gives its keys; anything else, NULL
  // included, leaves the clause to the walk, which yields its rows or its error.
  auto constant = eval_planner_constant(*contains->right);
  if (!constant || (constant->tag() != ValueTag::Json && constant->tag() != ValueTag::Jsonb)) {
    return std::nullopt;
  }
  const auto op_class = static_cast<std::uint8_t>(
      std::get<InvertedKind::Gin>(std::get<IndexKind::Inverted>(index->kind.node).kind.node)
          .op_class);
  auto keys = gin_keys(*constant, op_class, nullptr);
  if (!keys) return std::nullopt;
  // The leading byte is read as an entry kind under this class alone; keys of another class are
  // kept whole.
  if (op_class == static_cast<std::uint8_t>(GinOpClass::JsonbOps)) {
    std::erase_if(*keys,
                  [](const GinKey& key) { return !key.empty() && key.front() == kObjectKeyEntry; });
  }
  // With no term left there is nothing to look up.
  if (keys->empty()) return std::nullopt;
  ScanPlan::InvertedScan scan;
  scan.filter = where;
  scan.tree_name = index_tree_name(table.name, index->name);
  scan.terms = std::move(*keys);
  scan.kind = 0;
  scan.opclass = op_class;
  scan.column = static_cast<std::uint16_t>(*column);
  scan.recheck = true;
  return scan;
}

}  // namespace keldorn::sql
