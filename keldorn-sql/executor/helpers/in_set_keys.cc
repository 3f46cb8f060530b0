#include "keldorn-sql/executor/helpers/in_set_keys.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/parser/in_set_values.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/planner/table_column_lookup.h"

namespace keldorn::sql {
namespace {

// The members as key values, or none when one is not an integer (a REAL or TEXT member
// may still equal a key under the comparison rules, which only the filter applies).
std::optional<std::vector<std::int64_t>> integer_members(const InSetValues& values) {
  std::vector<std::int64_t> members;
  members.reserve(values.size());
  for (const Value& v : values.values()) {
    if (v.tag() != ValueTag::Integer) return std::nullopt;
    members.push_back(v.as_integer());
  }
  return members;
}

}  // namespace

bool names_integer_key(const TableSchema& table, const Expr& expr) {
  if (table.key_columns.size() != 1) return false;
  const std::size_t key_column = table.key_columns[0];
  if (table.columns[key_column].data_type.tag != ValueTag::Integer) return false;
  auto position = table_column_position(table, expr);
  return position && *position == key_column;
}

InSetKeys integer_key_set(std::vector<std::int64_t> members) {
  // Members read by a walk of a table in key order come ascending already.
  if (!std::is_sorted(members.begin(), members.end())) std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  InSetKeys found;
  found.bytes.resize(members.size() * kMaxIntegerKeyBytes);
  found.ends.reserve(members.size());
  std::size_t at = 0;
  for (std::int64_t member : members) {
    at += encode_key_int_to(key_tag::kInteger, member, found.bytes.data() + at);
    found.ends.push_back(at);
  }
  found.bytes.resize(at);
  return found;
}

std::optional<InSetKeys> in_set_keys(const TableSchema& table, const Expr& where) {
  const std::vector<const Expr*> conjuncts = split_conjuncts(where);
  for (const Expr* conjunct : conjuncts) {
    const auto* in = conjunct->get_if<Expr::InSet>();
    if (in == nullptr || in->negated || !in->expr || !in->values) continue;
    if (!names_integer_key(table, *in->expr)) continue;
    auto members = integer_members(*in->values);
    if (!members) continue;
    InSetKeys found = integer_key_set(std::move(*members));
    found.whole_where = conjuncts.size() == 1;
    return found;
  }
  return std::nullopt;
}

}  // namespace keldorn::sql
