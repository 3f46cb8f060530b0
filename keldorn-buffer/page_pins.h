// Handles on cached page bodies that cost a cache hit no write to a line other threads
// write. A pinned handle is counted by its own control block, on a cache line of the
// fetching thread's, and owns nothing: while any copy of it lives, the body is listed in
// the fetching thread's pin record, and whoever holds the owning handles of evicted
// bodies (the buffer pool) lets one go only once drop_unpinned finds its body in no
// record. So the body outlives every pinned handle without a shared count being taken.
//
// Each thread has a record: a list under a lock of its own, which only its thread takes
// but for a scan by drop_unpinned and for handles dropped on another thread. Records
// are never freed (a thread that exits leaves its record to the next new thread), so a
// pinned handle may be dropped anywhere, at any time, even after its thread has exited.
#pragma once

#include <vector>

#include "keldorn-buffer/page_handle.h"

namespace keldorn::buffer {

// A handle on `body` listed in the calling thread's record until its last copy is
// dropped. The caller must hold `body` alive through an owning handle until the pin is
// listed (when this returns), and then keep that owning handle until drop_unpinned lets
// it go.
PageHandle pin_page(const page::PageBody* body);

// Whether `handle` is a pinned handle (one that owns nothing).
bool is_pinned(const PageHandle& handle);

// Drops from `owners` every handle whose body no pinned handle points at, and copies of
// one handle but one; the rest stay, in no particular order. Also takes in the orphans
// (below), so that what a destroyed owner left behind is released by a later call.
void drop_unpinned(std::vector<PageHandle>& owners);

// Owning handles whose keeper is going away while some of their bodies may still be
// pinned: the unpinned ones are dropped now, the others kept until a later
// drop_unpinned finds them free.
void leave_orphans(std::vector<PageHandle> owners);

}  // namespace keldorn::buffer
