// The list of reusable page ids: a persistent stack of immutable, shared chunks. A copy
// is constant time and shares every chunk; taking ids through one copy only moves that
// copy's own counters, so the manager, a write transaction and its savepoints each keep
// an independent view of one list. Within a chunk ids come off in the order they were
// freed; newer chunks come off first. Pending copies of page 0 sit on top of the stack
// and are taken before any chunk.
//
// A handle is used by one thread at a time; the chunks and nodes it shares may be held
// by other handles on other threads, since they are never written once built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace keldorn::buffer {

class FreePageList {
 public:
  FreePageList() = default;
  FreePageList(const FreePageList& other) = default;
  FreePageList& operator=(const FreePageList& other);
  FreePageList(FreePageList&& other) noexcept;
  FreePageList& operator=(FreePageList&& other) noexcept;
  // Unlinks a long chain of nodes in a loop, never one recursion per node.
  ~FreePageList();

  // A list holding exactly `ids`, the first id to be taken first.
  static FreePageList free_list_from(std::vector<std::uint32_t> ids);

  // Makes `ids` reusable as one new chunk on top; its first id is the next one taken.
  void free_pages(std::vector<std::uint32_t> ids);
  void push_free_page(std::uint32_t id);
  // Puts `n` pending copies of page 0 on top of the stack.
  void push_pending_zeros(std::uint64_t n);

  // The next id, taken off the list; none when the list is empty.
  std::optional<std::uint32_t> take_free_page();
  // The id take_free_page would return, leaving the list as it is.
  std::optional<std::uint32_t> next_free_page() const;

  // How many ids the list holds, pending zeros included.
  std::uint64_t total() const { return total_; }
  bool empty() const { return total_ == 0; }

 private:
  struct Node;
  using Chunk = std::vector<std::uint32_t>;

  // Steps past emptied chunks to the first part of the stack that still holds an id.
  void normalise();
  // Drops this handle's chain of nodes iteratively.
  void release_rest();

  std::shared_ptr<const Chunk> chunk_;
  std::uint64_t remaining_ = 0;
  std::shared_ptr<Node> rest_;
  std::uint64_t total_ = 0;
  std::uint64_t zero_count_ = 0;
};

}  // namespace keldorn::buffer
