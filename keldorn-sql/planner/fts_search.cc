#include "keldorn-sql/planner/fts_search.h"

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/fts/tsquery_builders.h"
#include "keldorn-sql/fts/tsquery_match.h"
#include "keldorn-sql/planner/index_tree_name.h"
#include "keldorn-sql/planner/planner_constant.h"
#include "keldorn-sql/planner/table_column_lookup.h"

namespace keldorn::sql {

namespace {

using Kind = TsQueryNode::Kind;

// The document side of `@@`: the column it reads and the configuration its lexemes
// come from (none for a stored tsvector, which carries its own).
struct DocumentSide {
  std::uint64_t column = 0;
  std::optional<TextSearchConfig> config;
};

std::optional<DocumentSide> document_side(const TableSchema& table, const Expr& e) {
  if (auto column = table_column_position(table, e)) {
    if (table.columns[*column].data_type.tag != ValueTag::TsVector) return std::nullopt;
    return DocumentSide{*column, std::nullopt};
  }
  const auto* call = e.get_if<Expr::Function>();
  if (call == nullptr || call->name != "TO_TSVECTOR" || call->args.empty() ||
      call->args.size() > 2 || call->distinct || call->filter) {
    return std::nullopt;
  }
  TextSearchConfig config = TextSearchConfig::English;
  if (call->args.size() == 2) {
    const auto* named = call->args[0].get_if<Expr::Literal>();
    if (named == nullptr || named->value.tag() != ValueTag::Text) return std::nullopt;
    auto resolved = resolve_text_search_config(named->value.as_text());
    if (!resolved) return std::nullopt;
    config = *resolved;
  }
  auto column = table_column_position(table, call->args.back());
  if (!column || table.columns[*column].data_type.tag != ValueTag::Text) return std::nullopt;
  return DocumentSide{*column, config};
}

bool holds_phrase(const TsQueryNode& n) {
  if (n.kind == Kind::Phrase) return true;
  return (n.left && holds_phrase(*n.left)) || (n.right && holds_phrase(*n.right));
}

// The And chain's parts in evaluation order.
void and_parts(const TsQueryNode& n, std::vector<const TsQueryNode*>& out) {
  if (n.kind == Kind::And) {
    and_parts(*n.left, out);
    and_parts(*n.right, out);
    return;
  }
  out.push_back(&n);
}

std::vector<std::vector<std::uint8_t>> required_terms(const TsQueryNode& query) {
  std::vector<const TsQueryNode*> parts;
  and_parts(query, parts);
  std::vector<std::vector<std::uint8_t>> terms;
  for (const TsQueryNode* part : parts) {
    if (holds_phrase(*part)) break;
    if (part->kind == Kind::Lexeme && !part->prefix) {
      terms.emplace_back(part->text.begin(), part->text.end());
    }
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

// The lexemes of a phrase tree, ascending and distinct.
void phrase_terms(const TsQueryNode& n, std::vector<std::vector<std::uint8_t>>& out) {
  if (n.kind == Kind::Phrase) {
    phrase_terms(*n.left, out);
    phrase_terms(*n.right, out);
    return;
  }
  out.emplace_back(n.text.begin(), n.text.end());
}

// An And of lexemes without weights or prefixes: a row matches exactly when it holds
// every one.
bool plain_lexemes_only(const TsQueryNode& n) {
  if (n.kind == Kind::And) return plain_lexemes_only(*n.left) && plain_lexemes_only(*n.right);
  return n.kind == Kind::Lexeme && n.weights == 0 && !n.prefix;
}

// The query side as a decoded tree, when it is known before any row is read. A text is
// read as plainto_tsquery under English, as @@ reads a text right of a tsvector.
std::unique_ptr<TsQueryNode> query_side(const Expr& e) {
  auto value = eval_planner_constant(e);
  if (!value) return nullptr;
  if (value->tag() == ValueTag::Text) {
    auto built = plain_text_to_tsquery(TextSearchConfig::English, value->as_text(), nullptr);
    if (!built) return nullptr;
    value = std::move(*built);
  }
  if (value->tag() != ValueTag::TsQuery) return nullptr;
  auto tree = decode_tsquery(value->bytes());
  return tree ? std::move(*tree) : nullptr;
}

const IndexDef* fts_index_on(const TableSchema& table, const DocumentSide& side) {
  for (const IndexDef& index : table.indexes) {
    const auto* inverted = std::get_if<IndexKind::Inverted>(&index.kind.node);
    if (inverted == nullptr || index.predicate_expr) continue;
    const auto* fts = std::get_if<InvertedKind::Fts>(&inverted->kind.node);
    if (fts == nullptr || index.key_parts.size() != 1) continue;
    const auto* key = std::get_if<ColumnKey>(&index.key_parts.front());
    if (key == nullptr || key->position != side.column) continue;
    if (side.config && static_cast<std::uint8_t>(*side.config) != fts->config_id) continue;
    return &index;
  }
  return nullptr;
}

}  // namespace

std::optional<ScanPlan::InvertedScan> plan_fts_search(const TableSchema& table, const Expr& where,
                                                      std::span<const Expr* const> conjuncts) {
  for (const Expr* conjunct : conjuncts) {
    const auto* match = conjunct->get_if<Expr::BinaryOp>();
    if (match == nullptr || match->op != BinaryOperator::JsonPathMatch) continue;
    auto side = document_side(table, *match->left);
    if (!side) continue;
    const IndexDef* index = fts_index_on(table, *side);
    if (index == nullptr) continue;
    auto query = query_side(*match->right);
    if (query == nullptr) continue;
    auto terms = required_terms(*query);
    ScanPlan::InvertedScan scan;
    // A phrase is found by the positions in its lexemes' postings.
    const bool phrase = query->kind == Kind::Phrase && is_pure_phrase(*query);
    if (phrase) {
      auto stored = encode_tsquery(*query);
      if (!stored) continue;
      scan.phrase = std::move(*stored);
      phrase_terms(*query, terms);
      std::sort(terms.begin(), terms.end());
      terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    }
    if (terms.empty()) continue;
    // The postings alone decide a clause that is this one match of plain lexemes or
    // of one phrase.
    scan.recheck = conjuncts.size() != 1 || !(phrase || plain_lexemes_only(*query));
    scan.filter = where;
    scan.tree_name = index_tree_name(table.name, index->name);
    scan.terms = std::move(terms);
    scan.kind = 1;
    scan.opclass =
        std::get<InvertedKind::Fts>(std::get<IndexKind::Inverted>(index->kind.node).kind.node)
            .config_id;
    scan.column = static_cast<std::uint16_t>(side->column);
    return scan;
  }
  return std::nullopt;
}

}  // namespace keldorn::sql
