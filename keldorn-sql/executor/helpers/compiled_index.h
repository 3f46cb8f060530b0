// The working form of one index for building its entries: which columns a stored row
// must yield (the predicate's first, then the rest of the key's and the primary key's),
// and for an inverted index the column whose value becomes its terms. It borrows the
// table schema and the definition, which must outlive it, and is never stored.
//
// compile_index checks a definition against its table by the rules of its kind; every
// refusal is Unsupported, and a set cancellation flag gives Interrupted before any
// check and again before each layout is built.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

inline constexpr std::uint8_t kBTreeKindTag = 255;
inline constexpr std::uint8_t kGinKindTag = 0;
inline constexpr std::uint8_t kFtsKindTag = 1;
inline constexpr std::uint8_t kAnnKindTag = 2;

// The stored tag and parameter bytes of a kind (the parameter is 0 for a B-tree).
std::pair<std::uint8_t, std::uint8_t> index_kind_bytes(const IndexKind& kind);

struct InvertedTarget {
  std::uint64_t column = 0;
  std::uint8_t tag = kBTreeKindTag;
  std::uint8_t parameter = 0;

  bool is_btree() const { return tag == kBTreeKindTag; }
};

struct CompiledIndex {
  const TableSchema* table = nullptr;
  const IndexDef* index = nullptr;
  // The key's, expressions' and primary key's columns less the predicate's, decoded
  // into the row buffer the predicate's columns are already in.
  ColumnScanLayout key_layout;
  std::optional<ColumnScanLayout> predicate_layout;
  InvertedTarget target;
  // Evaluator and cancellation flag of the operation.
  RowContext context;
};

// The column and term source of an inverted index, checked against its table by the
// rules of its kind (a refusal is Unsupported); the B-tree target for any other index.
SqlResult<InvertedTarget> inverted_target(const TableSchema& table, const IndexDef& index);

// The engine's evaluator with the operation's cancellation flag.
RowContext index_build_context(const buffer::CancelFlag* cancel);

SqlResult<CompiledIndex> compile_index(const TableSchema& table, const IndexDef& index,
                                       RowContext context);

}  // namespace keldorn::sql
