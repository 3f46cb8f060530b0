/*
 * Hands out scan layouts from the memo installed for the current thread, or builds them when there
 * is none. The installed memo is a thread-local pointer that ScanLayoutMemoScope swaps in and
 * later puts back, so scopes nest. The memo's own state is guarded by its mutex, which is also
 * held while a layout is built.
 */
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"

#include <algorithm>
#include <utility>

namespace keldorn::sql {
namespace {

const ScanLayoutMemo*& installed_memo() noexcept {
  thread_local const ScanLayoutMemo* memo = nullptr;
  return memo;
}

std::shared_ptr<const ColumnScanLayout> build_shared(const TableSchema& table,
                                                     std::span<const std::size_t> needed) {
  return std::make_shared<const ColumnScanLayout>(build_scan_layout(table, needed));
}

}  // namespace

std::shared_ptr<const ColumnScanLayout> ScanLayoutMemo::layout(
    const TableSchema& table, std::span<const std::size_t> needed) const {
  std::lock_guard lock(mutex_);
  // A change of address or name empties the list, so entries of two tables never mix.
  if (table_ != &table || table_name_ != table.name) {
    table_ = &table;
    table_name_ = table.name;
    entries_.clear();
  }
  for (const Entry& entry : entries_) {
    // The comparison respects order: {1, 2} and {2, 1} are separate entries.
    if (std::ranges::equal(entry.needed, needed)) return entry.layout;
  }
  auto built = build_shared(table, needed);
  // Nothing is evicted. Once full, the memo still returns the new layout but builds it again on
  // the next request.
  if (entries_.size() < kMaxEntries) {
    entries_.push_back(Entry{std::vector<std::size_t>(needed.begin(), needed.end()), built});
  }
  return built;
}

ScanLayoutMemoScope::ScanLayoutMemoScope(const ScanLayoutMemo* memo)
    : saved_(std::exchange(installed_memo(), memo)) {}

ScanLayoutMemoScope::~ScanLayoutMemoScope() {
  installed_memo() = saved_;
}

std::shared_ptr<const ColumnScanLayout> shared_scan_layout(const TableSchema& table,
                                                           std::span<const std::size_t> needed) {
  if (const ScanLayoutMemo* memo = installed_memo()) return memo->layout(table, needed);
  return build_shared(table, needed);
}

}  // namespace keldorn::sql
