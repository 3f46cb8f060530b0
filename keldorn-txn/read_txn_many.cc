#include "keldorn-txn/read_txn_many.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "keldorn-txn/snapshot_descent.h"

namespace keldorn::txn {

namespace {

// How many keys ahead of the get in hand each step of a leaf's lookup is begun: far
// enough for a miss to finish before the next step reads what it brought in.
constexpr std::size_t kBodyAhead = 2;
constexpr std::size_t kEntryAhead = 4;
constexpr std::size_t kSlotAhead = 6;
constexpr std::size_t kLeavesHeld = 8;
static_assert(kLeavesHeld > kSlotAhead);

// The gets of keys[begin, end) through `descent`, which places the pages: its
// get_along(path, key, scratch) and leaf_of(path, key) are those of the snapshot or of
// one run beside it. A descent whose leaf_of finds where the leaf is entered
// (kStartsAtLeaf) reads each key from the leaf looked up ahead for it, through its
// get_at(leaf, key, scratch), so the branches are searched once a key, not twice.
template <class Descent>
VisitResult<void> gets_along(Descent& descent, buffer::BufferPool& pool,
                             std::span<const std::span<const std::uint8_t>> keys, std::size_t begin,
                             std::size_t end, GetManyVisitor visitor) {
  using Leaf = decltype(descent.leaf_of(std::declval<DescentPath&>(), keys[0]));
  struct Ahead {
    Leaf leaf;
    bool fresh = false;  // not the leaf of the key before, so its load is begun here
  };
  DescentPath path;
  DescentPath ahead;
  std::array<Ahead, kLeavesHeld> leaves;
  auto leaf_of = [&](std::size_t i) -> Ahead& { return leaves[i % kLeavesHeld]; };
  auto id_of = [](const Leaf& leaf) {
    if constexpr (Descent::kStartsAtLeaf) {
      return leaf->page_id;
    } else {
      return *leaf;
    }
  };
  std::optional<std::uint32_t> last_found;
  // The first step for key j, whose leaf is looked up here.
  auto find_ahead = [&](std::size_t j) {
    Ahead& at = leaf_of(j);
    at.leaf = descent.leaf_of(ahead, keys[j]);
    // A leaf the key before shares is on its way already.
    std::optional<std::uint32_t> id;
    if (at.leaf) id = id_of(at.leaf);
    at.fresh = id && id != last_found;
    last_found = id;
    if (at.fresh) pool.prefetch(*id, buffer::BufferPool::Prefetch::Slot);
  };
  auto look_ahead = [&](std::size_t i) {
    if (i + kSlotAhead < end) find_ahead(i + kSlotAhead);
    if (i + kEntryAhead < end) {
      if (const Ahead& at = leaf_of(i + kEntryAhead); at.fresh) {
        pool.prefetch(id_of(at.leaf), buffer::BufferPool::Prefetch::Entry);
      }
    }
    if (i + kBodyAhead < end) {
      if (const Ahead& at = leaf_of(i + kBodyAhead); at.fresh) {
        pool.prefetch(id_of(at.leaf), buffer::BufferPool::Prefetch::Body);
      }
    }
  };
  for (std::size_t j = begin; j < std::min(begin + kSlotAhead, end); ++j) find_ahead(j);
  std::vector<std::uint8_t> scratch;
  for (std::size_t i = begin; i < end; ++i) {
    look_ahead(i);
    auto value = [&] {
      if constexpr (Descent::kStartsAtLeaf) {
        if (const Ahead& at = leaf_of(i); at.leaf)
          return descent.get_at(*at.leaf, keys[i], scratch);
      }
      return descent.get_along(path, keys[i], scratch);
    }();
    if (!value) return std::unexpected(value.error());
    auto go_on = visitor(i, *value);
    if (!go_on) return std::unexpected(VisitError::visitor_failed());
    if (!*go_on) break;
  }
  return {};
}

// The snapshot's own descent, its pages held in its map.
struct SnapshotDescent {
  static constexpr bool kStartsAtLeaf = false;
  ReadTxn& snapshot;
  const CatalogEntry& table;

  StorageResult<std::optional<std::span<const std::uint8_t>>> get_along(
      DescentPath& path, std::span<const std::uint8_t> key, std::vector<std::uint8_t>& scratch) {
    return snapshot.snapshot_get_along(table, path, key, scratch);
  }
  std::optional<std::uint32_t> leaf_of(DescentPath& path, std::span<const std::uint8_t> key) {
    return snapshot.leaf_page_of(table, path, key);
  }
};

}  // namespace

VisitResult<void> snapshot_get_many(ReadTxn& snapshot, std::string_view table,
                                    std::span<const std::span<const std::uint8_t>> keys,
                                    GetManyVisitor visitor) {
  if (keys.empty()) return {};
  if (buffer::is_cancelled(snapshot.cancel())) {
    return std::unexpected(StorageError::interrupted());
  }
  auto entry = snapshot.open_read_table(table);
  if (!entry) return std::unexpected(entry.error());
  SnapshotDescent descent{snapshot, *entry};
  return gets_along(descent, snapshot.manager().pool, keys, 0, keys.size(), visitor);
}

// The pages one run loaded, or took from the snapshot's map to check them itself, in
// the order it held them, each with its entry in the run's map (entries never move).
struct SnapshotGetRuns::Run {
  SnapshotPageMap pages;
  std::vector<std::pair<std::uint32_t, SnapshotPageMap::Entry*>> held;
};

namespace {

// One run's descent: the snapshot's checked pages as they are, every other page held
// and checked in the run's own map.
struct RunDescent {
  static constexpr bool kStartsAtLeaf = true;
  ReadTxn& snapshot;
  const CatalogEntry& table;
  SnapshotPageMap& pages;
  std::vector<std::pair<std::uint32_t, SnapshotPageMap::Entry*>>& held;
  std::mutex& overflow_lock;

  StorageResult<const page::PageBody*> place(std::uint32_t page_id,
                                             const buffer::DescentBounds& bounds) {
    const SnapshotPageMap& shared = snapshot.pages();
    const SnapshotPageMap::Entry* theirs = shared.find(page_id);
    if (theirs != nullptr && theirs->placed) return theirs->page.get();
    if (SnapshotPageMap::Entry* own = pages.find(page_id)) return place_held_page(*own, bounds);
    if (theirs != nullptr) {
      SnapshotPageMap::Entry& own = pages.insert(page_id, theirs->page);
      held.emplace_back(page_id, &own);
      return place_held_page(own, bounds);
    }
    auto loaded = snapshot_load_page(pages, snapshot.manager(), snapshot.commit().txn_id,
                                     snapshot.commit().high_water, page_id);
    if (!loaded) return std::unexpected(loaded.error());
    held.emplace_back(page_id, *loaded);
    return place_held_page(**loaded, bounds);
  }

  template <class Get>
  auto with_reads(Get get) {
    auto placer = [this](std::uint32_t page_id, const buffer::DescentBounds& bounds) {
      return place(page_id, bounds);
    };
    auto overflow = [this](std::uint32_t first_page, std::uint32_t length) {
      const std::lock_guard<std::mutex> hold(overflow_lock);
      return snapshot.read_overflow_value(first_page, length);
    };
    return get(DescentReads{placer, overflow, snapshot.read_budget().get(), snapshot.cancel()});
  }
  StorageResult<std::optional<std::span<const std::uint8_t>>> get_along(
      DescentPath& path, std::span<const std::uint8_t> key, std::vector<std::uint8_t>& scratch) {
    return with_reads(
        [&](const DescentReads& reads) { return descend_get(reads, table, &path, key, scratch); });
  }
  StorageResult<std::optional<std::span<const std::uint8_t>>> get_at(
      const LeafPlace& leaf, std::span<const std::uint8_t> key,
      std::vector<std::uint8_t>& scratch) {
    return with_reads(
        [&](const DescentReads& reads) { return leaf_get(reads, table, leaf, key, scratch); });
  }
  std::optional<LeafPlace> leaf_of(DescentPath& path, std::span<const std::uint8_t> key) {
    auto placer = [this](std::uint32_t page_id, const buffer::DescentBounds& bounds) {
      return place(page_id, bounds);
    };
    return descend_to_leaf_place(placer, table, path, key);
  }
};

}  // namespace

SnapshotGetRuns::SnapshotGetRuns(ReadTxn& snapshot, CatalogEntry table, std::size_t runs)
    : snapshot_(&snapshot), table_(table), overflow_lock_(std::make_unique<std::mutex>()) {
  // A lent write transaction's overflow reads hold their pages in the snapshot's map.
  if (snapshot.overlay()) runs = 1;
  runs_.reserve(std::max<std::size_t>(runs, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(runs, 1); ++i) {
    runs_.push_back(std::make_unique<Run>());
  }
}

SnapshotGetRuns::SnapshotGetRuns(SnapshotGetRuns&& other) noexcept
    : snapshot_(std::exchange(other.snapshot_, nullptr)),
      table_(other.table_),
      runs_(std::move(other.runs_)),
      overflow_lock_(std::move(other.overflow_lock_)) {}

SnapshotGetRuns::~SnapshotGetRuns() {
  end();
}

StorageResult<SnapshotGetRuns> SnapshotGetRuns::open(ReadTxn& snapshot, std::string_view table,
                                                     std::size_t runs) {
  if (buffer::is_cancelled(snapshot.cancel())) {
    return std::unexpected(StorageError::interrupted());
  }
  auto entry = snapshot.open_read_table(table);
  if (!entry) return std::unexpected(entry.error());
  return SnapshotGetRuns(snapshot, *entry, runs);
}

VisitResult<void> SnapshotGetRuns::get_run(std::size_t run,
                                           std::span<const std::span<const std::uint8_t>> keys,
                                           std::size_t begin, std::size_t end,
                                           GetManyVisitor visitor) {
  Run& own = *runs_[run];
  RunDescent descent{*snapshot_, table_, own.pages, own.held, *overflow_lock_};
  return gets_along(descent, snapshot_->manager().pool, keys, begin, std::min(end, keys.size()),
                    visitor);
}

void SnapshotGetRuns::end() {
  if (snapshot_ == nullptr) return;
  SnapshotPageMap& shared = snapshot_->pages();
  std::size_t held = 0;
  for (const std::unique_ptr<Run>& run : runs_) held += run->held.size();
  shared.reserve(held);
  for (const std::unique_ptr<Run>& run : runs_) {
    for (const auto& [page_id, entry] : run->held) {
      SnapshotPageMap::Entry& own = *entry;
      SnapshotPageMap::Entry& theirs = shared.hold(page_id, own.page);
      theirs.placed = theirs.placed || own.placed;
    }
  }
  runs_.clear();
  snapshot_ = nullptr;
}

}  // namespace keldorn::txn
