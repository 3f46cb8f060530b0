#include "keldorn-sql/executor/row_mutation/held_postings.h"

#include <memory>
#include <optional>
#include <string>

#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/executor/helpers/posting_leaves.h"
#include "keldorn-sql/executor/helpers/row_postings.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/write_txn_ascending.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// Postings reach the tree this many at a time.
constexpr std::size_t kHeldPostingChunk = 2048;

}  // namespace

HeldPostings& HeldPostings::of(txn::WriteTxn& txn) {
  // The SQL layer is the only one that holds writes back, and it holds only postings.
  if (txn::HeldWrites* held = txn::held_writes(txn)) return static_cast<HeldPostings&>(*held);
  return static_cast<HeldPostings&>(txn::keep_held_writes(txn, std::make_unique<HeldPostings>()));
}

HeldPostings::Held* HeldPostings::find(std::string_view tree) {
  for (Held& held : held_) {
    if (held.tree == tree) return &held;
  }
  return nullptr;
}

bool HeldPostings::holds(std::string_view table) const {
  for (const Held& held : held_) {
    if (held.tree == table) return !held.writing && !held.run.empty();
  }
  return false;
}

SqlResult<void> HeldPostings::hold_row(txn::WriteTxn& txn, std::string_view tree, std::size_t index,
                                       const InvertedTarget& target, std::span<const Value> row,
                                       std::span<const Value> primary_key,
                                       std::span<const std::uint8_t> stored_key,
                                       const buffer::CancelFlag* cancel,
                                       std::vector<WrittenIndexEntry>* written) {
  if (auto live = txn::entry_check(txn); !live) {
    return std::unexpected(SqlError::storage(std::move(live.error())));
  }
  Held* held = find(tree);
  if (held == nullptr || held->run.empty()) {
    // The tree is looked up once per batch: a missing one fails the row as an insert
    // into it would. Nothing of it is held yet, so opening it writes nothing.
    if (auto opened = txn::open_table(txn, tree); !opened) {
      return std::unexpected(SqlError::storage(std::move(opened.error())));
    }
    if (held == nullptr) held = &held_.emplace_back(Held{std::string(tree), {}, false});
  }
  // The held entry's own name is the map's key type, so the erase allocates nothing.
  if (!txn.verified_keys.empty()) txn.verified_keys.erase(held->tree);
  if (target.column >= row.size()) {
    return std::unexpected(
        SqlError::invalid_value("inverted index column past the row (internal error)"));
  }
  PostingRun& run = held->run;
  const std::size_t before = run.size();
  // A posting's row key is each key part's encode_key_value: the table's own key.
  if (stored_key.empty()) {
    row_key_.clear();
    append_posting_row_key(primary_key, row_key_);
  } else {
    row_key_.assign(stored_key.begin(), stored_key.end());
  }
  run.begin_row(row_key_);
  const Value& column = row[target.column];
  if (written == nullptr && target.tag == kFtsKindTag && column.tag() == ValueTag::Text &&
      target.parameter <= static_cast<std::uint8_t>(TextSearchConfig::English)) {
    auto held_text =
        hold_text(run, static_cast<TextSearchConfig>(target.parameter), column.as_text(), cancel);
    if (!held_text) return held_text;
    return count_and_bound(txn, run.size() - before);
  }
  auto held_row = for_each_posting_term(
      target, row[target.column], cancel,
      [&](std::span<const std::uint8_t> term,
          std::span<const std::uint8_t> positions) -> SqlResult<void> {
        const std::size_t key_size = term.size() + 1 + row_key_.size();
        if (key_size > txn::kMaxKeySize) {
          return std::unexpected(
              SqlError::storage(StorageError::key_too_large(key_size, txn::kMaxKeySize)));
        }
        run.add(term, positions);
        if (written != nullptr) {
          std::vector<std::uint8_t> key = make_posting_key(term, row_key_);
          written->push_back({index, std::move(key)});
        }
        return {};
      },
      &gin_keys_);
  if (!held_row) {
    // A refused row leaves none of its postings behind.
    run.drop_row();
    return held_row;
  }
  return count_and_bound(txn, run.size() - before);
}

SqlResult<void> HeldPostings::hold_text(PostingRun& run, TextSearchConfig config,
                                        std::string_view text, const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // The words go to the run as they come, which groups them by term. A key too long is
  // reported for the least such term, as a walk of the row's terms in order reports it.
  // The term is copied: a lexeme's view may point into the stemmer's buffer, which the
  // next long word overwrites.
  std::optional<std::string> too_long;
  CancellationPoll poll(cancel);
  auto walked = walk_text_index_terms(
      config, text, poll, [&](std::string_view lexeme, std::uint16_t position, std::uint64_t hash) {
        if (lexeme.size() + 1 + row_key_.size() > txn::kMaxKeySize) {
          if (!too_long || lexeme < *too_long) too_long.emplace(lexeme);
          return;
        }
        run.add_occurrence({reinterpret_cast<const std::uint8_t*>(lexeme.data()), lexeme.size()},
                           hash, position);
      });
  if (walked) walked = poll.check();
  if (walked && too_long) {
    walked = std::unexpected(SqlError::storage(
        StorageError::key_too_large(too_long->size() + 1 + row_key_.size(), txn::kMaxKeySize)));
  }
  if (!walked) {
    // A refused row leaves none of its postings behind.
    run.drop_row();
    return walked;
  }
  run.end_occurrences();
  return {};
}

SqlResult<void> HeldPostings::count_and_bound(txn::WriteTxn& txn, std::size_t added) {
  txn.change_count += added;
  std::size_t bytes = 0;
  for (const Held& h : held_) bytes += h.run.memory_bytes();
  if (bytes >= kHeldPostingBytes) {
    if (auto all = txn::write_all_held(txn); !all) {
      return std::unexpected(SqlError::storage(std::move(all.error())));
    }
  }
  return {};
}

StorageResult<void> HeldPostings::write(txn::WriteTxn& txn, Held& held) {
  held.writing = true;
  // Into an empty tree, as a first INSERT of many rows into a new table gives, the
  // postings go as whole leaves built on the pool's threads.
  auto entries = txn::table_entry_count(txn, held.tree);
  if (!entries) {
    held.writing = false;
    return std::unexpected(entries.error());
  }
  if (*entries == 0) {
    auto built = store_built_leaves(txn, held.tree, held.run, nullptr, kBuiltStretchBytes,
                                    []() -> SqlResult<void> { return {}; });
    if (!built) {
      held.writing = false;
      // Leaves placed before the failure are in the tree while the run still holds them.
      const StorageError* storage = built.error().storage_error();
      return std::unexpected(
          txn::poison(txn, storage != nullptr ? *storage : StorageError::transaction_failed()));
    }
    if (*built) {
      held.writing = false;
      return {};
    }
  }
  PostingRun::Cursor cursor(held.run);
  while (const std::size_t count = cursor.fill(kHeldPostingChunk)) {
    auto stored = txn::table_insert_ascending(
        txn, held.tree, count, [&](std::size_t i) -> txn::AscendingEntry { return cursor.at(i); });
    if (!stored) {
      // The chunks before, and the entries of this one before the failing one, are in the
      // tree while the run still holds them: the transaction cannot go on from a
      // half-written run.
      held.writing = false;
      return std::unexpected(txn::poison(txn, std::move(stored.error())));
    }
  }
  held.run.clear();
  held.writing = false;
  return {};
}

StorageResult<void> HeldPostings::write_table(txn::WriteTxn& txn, std::string_view table) {
  Held* held = find(table);
  if (held == nullptr || held->writing) return {};
  return write(txn, *held);
}

StorageResult<void> HeldPostings::write_all(txn::WriteTxn& txn) {
  for (Held& held : held_) {
    if (held.writing || held.run.empty()) continue;
    if (auto written = write(txn, held); !written) return written;
  }
  return {};
}

void HeldPostings::discard() {
  for (Held& held : held_) held.run.clear();
}

}  // namespace keldorn::sql
