// The build sides of a compiled join chain, one per join step, prepared before any row
// is joined. A step whose ON condition is more than its key equalities, or has none, is
// left unprepared (the general join decides per candidate). A step on one key pair whose
// right keys are all Integer or NULL gets an integer table: each key's right row
// numbers, ascending, NULL keys left out. Every other keyed step gets a key index over
// all its right rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/join/keys/join_key_index.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct JoinTable {
  struct Unprepared {};
  struct IntegerHash {
    std::size_t operator()(std::int64_t k) const noexcept {
      const std::uint64_t m = static_cast<std::uint64_t>(k) * 0xf1357aea2e62a9c5ULL;
      return static_cast<std::size_t>((m << 26) | (m >> 38));
    }
  };
  struct IntegerTable {
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>, IntegerHash> rows;
  };
  using KeyIndex = JoinKeyIndex;

  std::variant<Unprepared, IntegerTable, KeyIndex> table;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&table);
  }
};

// Yields the tables of the steps in order, as many as both lists cover. At the first
// failure (a set flag: Interrupted) the error goes to the slot and the walk ends; the
// caller keeps what was yielded until then and checks the slot after the last.
class JoinTableBuilder {
 public:
  JoinTableBuilder(std::span<const std::span<const Row>> right_rows,
                   std::span<const JoinKeySpec> specs, const buffer::CancelFlag* cancel,
                   std::optional<SqlError>& error)
      : right_rows_(right_rows), specs_(specs), cancel_(cancel), error_(error) {}

  std::optional<JoinTable> next();

 private:
  std::span<const std::span<const Row>> right_rows_;
  std::span<const JoinKeySpec> specs_;
  const buffer::CancelFlag* cancel_;
  std::optional<SqlError>& error_;
  std::size_t step_ = 0;
  bool ended_ = false;
};

JoinTableBuilder build_join_table(std::span<const std::span<const Row>> right_rows,
                                  std::span<const JoinKeySpec> specs,
                                  const buffer::CancelFlag* cancel, std::optional<SqlError>& error);

}  // namespace keldorn::sql
