// Scaffolding of the index tests: tables stored through the catalog writers, rows
// seeded with the row encoder and txn::table_insert, the entries of an index tree, and
// an evaluator that sets the cancellation flag after a given number of calls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::sql::testing {

// The stored (key, row) of a logical row of `schema`.
inline std::pair<ByteBuffer, ByteBuffer> encode_table_row(const TableSchema& schema,
                                                          const std::vector<Value>& row) {
  ByteBuffer key;
  for (std::size_t position : schema.key_columns) encode_key_row(std::span(&row[position], 1), key);
  std::vector<Value> physical(schema.physical_column_count());
  for (std::size_t slot = 0; slot < schema.physical_to_logical.size(); ++slot) {
    std::size_t logical = schema.physical_to_logical[slot];
    if (logical != kDroppedSlot) physical[slot] = row[logical];
  }
  ByteBuffer value;
  EXPECT_TRUE(encode_row(physical, value).has_value());
  return {key, value};
}

inline void seed_rows(txn::WriteTxn& txn, const TableSchema& schema,
                      const std::vector<std::vector<Value>>& rows) {
  (void)txn::create_table(txn, schema.name);
  for (const auto& row : rows) {
    auto [key, value] = encode_table_row(schema, row);
    auto stored = txn::table_insert(txn, schema.name, key, value, true);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }
}

// Every (key, value) of a tree, in key order; empty when the tree is missing.
inline std::vector<std::pair<ByteBuffer, ByteBuffer>> tree_entries(txn::WriteTxn& txn,
                                                                   std::string_view tree) {
  std::vector<std::pair<ByteBuffer, ByteBuffer>> entries;
  auto walked =
      txn::table_scan_from(txn, tree, {},
                           [&](std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
                             entries.emplace_back(ByteBuffer(key.begin(), key.end()),
                                                  ByteBuffer(value.begin(), value.end()));
                             return true;
                           });
  (void)walked;
  return entries;
}

inline bool tree_exists(txn::WriteTxn& txn, std::string_view tree) {
  return txn::table_entry_count(txn, tree).has_value();
}

// The engine's evaluator, setting `flag` once it has answered `calls_before_cancel`
// row expressions.
class CancellingEvaluator final : public ExpressionEvaluator {
 public:
  CancellingEvaluator(buffer::CancelFlag& flag, std::size_t calls_before_cancel)
      : flag_(flag), left_(calls_before_cancel) {}

  SqlResult<Value> eval_const_expr(const Expr& expr) const override {
    return row_expression_evaluator().eval_const_expr(expr);
  }
  SqlResult<Value> eval_row_expr(const Expr& expr, std::span<const Value> row,
                                 const TableSchema& schema,
                                 const buffer::CancelFlag* cancel) const override {
    if (left_ == 0) flag_.store(1);
    if (left_ > 0) --left_;
    ++calls_;
    (void)cancel;
    return row_expression_evaluator().eval_row_expr(expr, row, schema, nullptr);
  }
  SqlResult<Value> eval_binary_op(const Value& left, BinaryOperator op, const Value& right,
                                  const buffer::CancelFlag* cancel) const override {
    return row_expression_evaluator().eval_binary_op(left, op, right, cancel);
  }
  std::size_t calls() const { return calls_; }

 private:
  buffer::CancelFlag& flag_;
  mutable std::size_t left_;
  mutable std::size_t calls_ = 0;
};

}  // namespace keldorn::sql::testing
