// The shared page handle: a reference-counted, immutable page body. The page cache,
// read snapshots and the write transaction's page map all hold pages through it, so a
// body read once is shared by every reader and stays valid for as long as anyone holds
// it, evicted or not. Nobody changes a body while it is shared; a writer copies it
// first. The counts are atomic, so a handle may be dropped on any thread.
#pragma once

#include <memory>

#include "keldorn-page/page.h"

namespace keldorn::buffer {

using PageHandle = std::shared_ptr<const page::PageBody>;

// A handle on a copy of `body`.
inline PageHandle share_page(const page::PageBody& body) {
  return std::make_shared<const page::PageBody>(body);
}

}  // namespace keldorn::buffer
