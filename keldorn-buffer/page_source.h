// How a descent, cursor or chain reader obtains page bodies: `load` makes a page
// present (reading and checking it when needed), `lookup` borrows a present body. The
// read snapshot, the write transaction's scans and the write transaction's own page map
// each offer one. A body borrowed from a source stays valid as long as the source.
#pragma once

#include <cstdint>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer {

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual StorageResult<void> load(std::uint32_t page_id) = 0;
  virtual const page::PageBody* lookup(std::uint32_t page_id) = 0;
};

// A source over a page map whose pages are all present already: load only checks.
class PageMapSource final : public PageSource {
 public:
  explicit PageMapSource(const PageMap& pages) : pages_(pages) {}
  StorageResult<void> load(std::uint32_t) override { return {}; }
  const page::PageBody* lookup(std::uint32_t page_id) override {
    auto it = pages_.find(page_id);
    return it == pages_.end() ? nullptr : it->second.get();
  }

 private:
  const PageMap& pages_;
};

// A source over the write transaction's page map that loads missing pages into it.
class TreeContextSource final : public PageSource {
 public:
  explicit TreeContextSource(TreeContext& ctx) : ctx_(ctx) {}
  StorageResult<void> load(std::uint32_t page_id) override { return ctx_.fetch_page(page_id); }
  const page::PageBody* lookup(std::uint32_t page_id) override {
    auto& pages = ctx_.pages();
    auto it = pages.find(page_id);
    return it == pages.end() ? nullptr : it->second.get();
  }

 private:
  TreeContext& ctx_;
};

}  // namespace keldorn::buffer
