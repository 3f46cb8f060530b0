// The scan layouts a compiled statement keeps between its runs. A layout depends only
// on the table's schema and the columns it decodes, so a statement that reads one
// stored table builds each of its layouts on the first run and hands the same ones to
// every later run of the same catalog generation, whose compiled form it belongs to.
// A memo is installed for the calling thread by a scope around the run; where none is
// installed, or the table is not the one the memo serves, a layout is built afresh.
// A memo holds a few layouts of one table and has its own lock.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/scan_layout.h"

namespace keldorn::sql {

class ScanLayoutMemo {
 public:
  // The layout over `needed` (as build_scan_layout takes it), kept or built now.
  std::shared_ptr<const ColumnScanLayout> layout(const TableSchema& table,
                                                 std::span<const std::size_t> needed) const;

 private:
  struct Entry {
    std::vector<std::size_t> needed;
    std::shared_ptr<const ColumnScanLayout> layout;
  };
  static constexpr std::size_t kMaxEntries = 8;

  mutable std::mutex mutex_;
  // Compared, never read through: the schema the entries were built from.
  mutable const TableSchema* table_ = nullptr;
  mutable std::string table_name_;
  mutable std::vector<Entry> entries_;
};

// Installs a memo for the calling thread until the scope ends; the previous one (or
// none) comes back then.
class ScanLayoutMemoScope {
 public:
  explicit ScanLayoutMemoScope(const ScanLayoutMemo* memo);
  ~ScanLayoutMemoScope();
  ScanLayoutMemoScope(const ScanLayoutMemoScope&) = delete;
  ScanLayoutMemoScope& operator=(const ScanLayoutMemoScope&) = delete;

 private:
  const ScanLayoutMemo* saved_;
};

// The layout over `needed`, from the thread's memo when one is installed.
std::shared_ptr<const ColumnScanLayout> shared_scan_layout(const TableSchema& table,
                                                           std::span<const std::size_t> needed);

}  // namespace keldorn::sql
