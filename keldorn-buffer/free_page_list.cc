#include "keldorn-buffer/free_page_list.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace keldorn::buffer {

// The older part of the stack. Never modified while shared: a handle that finds itself
// the only owner may move the list out, since no one else can see it any more.
struct FreePageList::Node {
  FreePageList list;
};

namespace {

// Whether `node` has no other owner. The acquire fence pairs with the release of the
// other owners' drops, so their reads of the node happen before we move from it.
template <typename T>
bool sole_owner(const std::shared_ptr<T>& node) {
  if (node.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace

FreePageList::FreePageList(FreePageList&& other) noexcept
    : chunk_(std::move(other.chunk_)),
      remaining_(std::exchange(other.remaining_, 0)),
      rest_(std::move(other.rest_)),
      total_(std::exchange(other.total_, 0)),
      zero_count_(std::exchange(other.zero_count_, 0)) {}

FreePageList& FreePageList::operator=(FreePageList&& other) noexcept {
  if (this == &other) return *this;
  release_rest();
  chunk_ = std::move(other.chunk_);
  remaining_ = std::exchange(other.remaining_, 0);
  rest_ = std::move(other.rest_);
  total_ = std::exchange(other.total_, 0);
  zero_count_ = std::exchange(other.zero_count_, 0);
  return *this;
}

FreePageList& FreePageList::operator=(const FreePageList& other) {
  if (this != &other) *this = FreePageList(other);
  return *this;
}

FreePageList::~FreePageList() {
  release_rest();
}

void FreePageList::release_rest() {
  while (rest_) {
    std::shared_ptr<Node> node = std::move(rest_);
    if (!sole_owner(node)) return;  // someone else still holds the chain below
    rest_ = std::move(node->list.rest_);
    // `node` now holds a list without a chain and is freed here without recursing.
  }
}

FreePageList FreePageList::free_list_from(std::vector<std::uint32_t> ids) {
  FreePageList list;
  if (ids.empty()) return list;
  std::reverse(ids.begin(), ids.end());
  list.remaining_ = list.total_ = ids.size();
  list.chunk_ = std::make_shared<const Chunk>(std::move(ids));
  return list;
}

void FreePageList::normalise() {
  while (remaining_ == 0 && zero_count_ == 0 && rest_) {
    std::shared_ptr<Node> node = std::move(rest_);
    FreePageList next = sole_owner(node) ? std::move(node->list) : node->list;
    node.reset();
    chunk_ = std::move(next.chunk_);
    remaining_ = next.remaining_;
    rest_ = std::move(next.rest_);
    total_ = next.total_;
    zero_count_ = next.zero_count_;
  }
  if (total_ == 0) chunk_.reset();
}

void FreePageList::free_pages(std::vector<std::uint32_t> ids) {
  if (ids.empty()) return;
  std::reverse(ids.begin(), ids.end());
  normalise();
  FreePageList old = std::move(*this);
  remaining_ = ids.size();
  zero_count_ = 0;
  total_ = ids.size() + old.total_;
  chunk_ = std::make_shared<const Chunk>(std::move(ids));
  if (old.total_ > 0) rest_ = std::make_shared<Node>(Node{std::move(old)});
}

void FreePageList::push_free_page(std::uint32_t id) {
  free_pages({id});
}

void FreePageList::push_pending_zeros(std::uint64_t n) {
  zero_count_ += n;
  total_ += n;
}

std::optional<std::uint32_t> FreePageList::take_free_page() {
  normalise();
  if (zero_count_ > 0) {
    --zero_count_;
    --total_;
    return 0;
  }
  if (remaining_ > 0) {
    --remaining_;
    --total_;
    const std::uint32_t id = (*chunk_)[remaining_];
    normalise();
    return id;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> FreePageList::next_free_page() const {
  for (const FreePageList* list = this; list != nullptr;
       list = list->rest_ ? &list->rest_->list : nullptr) {
    if (list->zero_count_ > 0) return 0;
    if (list->remaining_ > 0) return (*list->chunk_)[list->remaining_ - 1];
  }
  return std::nullopt;
}

}  // namespace keldorn::buffer
