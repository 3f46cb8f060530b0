/*
 * Answers a ranked, limited full-text SELECT by asking the postings for the best keys and then
 * looking up one table row per key. The long run of tests at the start proves that the statement
 * orders by the rank of the same document the WHERE clause matches; a test that fails gives an
 * empty optional, not an error. Only then are the rank query and the LIMIT evaluated and the keys
 * fetched. The rows come back in key order, so a later step must still sort them by rank.
 */
#include "keldorn-sql/executor/select/select_inverted_search.h"

#include <algorithm>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/executor/helpers/execute_scan.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/executor/scan/ranked_postings.h"
#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/planner/planner_constant.h"
#include "keldorn-sql/planner/row_constant.h"
#include "keldorn-sql/planner/vector_order_match.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;
using None = std::optional<std::vector<Row>>;

// The expression an ORDER BY item orders by: a select item it names by position or
// alias, else itself.
const Expr* ordered_expression(const SelectStmt& stmt, const OrderByItem& item) {
  auto select_item = [&](std::size_t i) -> const Expr* {
    if (i >= stmt.columns.size() || stmt.columns[i].kind != SelectItem::Kind::Expr) return nullptr;
    return &stmt.columns[i].expr;
  };
  if (item.output_ordinal) return select_item(*item.output_ordinal);
  if (item.output_name) {
    for (std::size_t i = 0; i < stmt.columns.size(); ++i) {
      const auto& alias = stmt.columns[i].alias;
      if (alias && base::ascii_lower(*alias) == base::ascii_lower(*item.output_name)) {
        return select_item(i);
      }
    }
    // A name that matches no alias is not searched for among the columns; the null makes the
    // caller decline.
    return nullptr;
  }
  return &item.expr;
}

// The rank query's lexemes as indexes into the search terms, or none when it holds
// anything but plain lexemes among them joined by And.
std::optional<std::vector<std::size_t>> rank_terms(const TsQueryNode& root,
                                                   const std::vector<Bytes>& terms) {
  // The tree is walked with an explicit stack, so a deep query does not deepen the call stack. The
  // right child is pushed first so that the left one is popped first, which lists the lexemes from
  // left to right. With terms {cat, dog, fox}, the query fox & cat gives {2, 0}; a lexeme written
  // twice is listed twice.
  std::vector<std::size_t> out;
  std::vector<const TsQueryNode*> stack{&root};
  while (!stack.empty()) {
    const TsQueryNode* n = stack.back();
    stack.pop_back();
    if (n->kind == TsQueryNode::Kind::And) {
      stack.push_back(n->right.get());
      stack.push_back(n->left.get());
      continue;
    }
    // An index into the terms can carry neither a weight nor a prefix mark, so a lexeme with
    // either one declines.
    if (n->kind != TsQueryNode::Kind::Lexeme || n->weights != 0 || n->prefix) return std::nullopt;
    const Bytes text(n->text.begin(), n->text.end());
    // The binary search relies on the terms being in ascending byte order.
    auto at = std::lower_bound(terms.begin(), terms.end(), text);
    if (at == terms.end() || *at != text) return std::nullopt;
    out.push_back(static_cast<std::size_t>(at - terms.begin()));
  }
  return out;
}

}  // namespace

SqlResult<std::optional<std::vector<Row>>> select_inverted_search(const TableReader& from,
                                                                  const TableSchema& table,
                                                                  const SelectStmt& stmt,
                                                                  const ScanPlan& plan) {
  const auto* search = plan.get_if<ScanPlan::InvertedScan>();
  if (search == nullptr || search->kind != 1 || search->recheck || !search->phrase.empty() ||
      from.snapshot() == nullptr) {
    return None();
  }
  // Only LIMIT keys are fetched, so an OFFSET would skip rows out of that small set and leave too
  // few. Grouping, HAVING and DISTINCT need every matching row, not just the best ones.
  if (!stmt.group_by.empty() || stmt.having || stmt.distinct || stmt.offset || !stmt.limit ||
      stmt.order_by.size() != 1 || !stmt.where_clause) {
    return None();
  }
  if (table.primary_key.size() != 1 ||
      table.columns[table.primary_key[0]].data_type.tag != ValueTag::Integer) {
    return None();
  }
  // A window function is computed over all matching rows, so it too would go wrong on the best
  // few.
  for (const SelectItem& item : stmt.columns) {
    if (item.kind == SelectItem::Kind::Expr && contains_window_function(item.expr)) return None();
  }
  const auto* match = stmt.where_clause->get_if<Expr::BinaryOp>();
  const Expr* ordered = ordered_expression(stmt, stmt.order_by[0]);
  if (match == nullptr || ordered == nullptr) return None();
  const auto* rank = ordered->get_if<Expr::Function>();
  // The first argument must equal the left side of the match, so that the rank is taken over the
  // document the index was searched for. The second must not depend on the row, because it is
  // evaluated once for the whole query.
  if (rank == nullptr || base::ascii_lower(rank->name) != "ts_rank" || rank->args.size() != 2 ||
      rank->distinct || rank->filter || !(rank->args[0] == *match->left) ||
      !is_row_constant(rank->args[1])) {
    return None();
  }
  // A failed evaluation or a value of another type declines instead of failing, which leaves the
  // outcome to the ordinary path.
  auto query = eval_planner_constant(rank->args[1]);
  if (!query || query->tag() != ValueTag::TsQuery) return None();
  auto tree = decode_tsquery_interruptible(query->bytes(), from.cancel());
  if (!tree) {
    // A Storage error ends the query; any other decoding error only declines.
    if (tree.error().kind() == SqlErrorKind::Storage) return std::unexpected(tree.error());
    return None();
  }
  auto rank_indexes = rank_terms(**tree, search->terms);
  if (!rank_indexes) return None();
  auto limit = eval_const_integer(*stmt.limit, from.cancel());
  if (!limit) return std::unexpected(std::move(limit.error()));
  // Zero and negative limits leave before the cast to unsigned below, where -1 would become
  // 18446744073709551615.
  if (*limit < 1) return None();

  const RankedPostingSearch ranked{search->tree_name, search->terms, *rank_indexes,
                                   static_cast<std::uint64_t>(*limit),
                                   !stmt.order_by[0].descending};
  auto keys = ranked_posting_keys(from, ranked);
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::vector<Row> rows;
  rows.reserve(keys->size());
  // The keys carry no column values, so each one is decoded and becomes a primary-key lookup of
  // its own. Rows are appended in the order of the keys, and a lookup that finds nothing adds
  // nothing.
  for (const Bytes& key : *keys) {
    auto decoded = decode_key_value(key);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    ScanPlan lookup{ScanPlan::PkLookup{{decoded->value}, false}};
    auto found = execute_scan(from, table, &*stmt.where_clause, std::nullopt, lookup);
    if (!found) return std::unexpected(std::move(found.error()));
    for (Row& row : *found) rows.push_back(std::move(row));
  }
  return std::optional<std::vector<Row>>(std::move(rows));
}

}  // namespace keldorn::sql
