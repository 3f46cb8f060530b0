// The growth of the database file that a write transaction makes before it is in force
// (its spills, scratch pages and its commit's page writes), and the cut that takes the
// growth back when the transaction ends without commit.
//
// The length noted is the file's own, read right before the transaction first grows it:
// nothing else changes the length while the transaction holds the writer slot, so it is
// the length at begin and covers every page of the commit in force. The growth is kept
// once the commit starts writing its slot, which may refer to the grown part.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-txn/commit_page_buffer.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// grow_for_pages for the transaction: notes the file's length before its first growth.
StorageResult<std::uint64_t> grow_file_for(WriteTxn& txn, std::span<const DirtyPage> pages,
                                           std::uint64_t known_length);

// Cuts the file back to the length noted, and syncs the cut unless the commit mode never
// syncs; nothing when the transaction grew nothing or its growth is kept. Runs while the
// transaction still holds the writer slot, with no helper writing for it. A failed cut
// leaves the file longer, which no commit refers to.
void cut_file_growth(WriteTxn& txn);

}  // namespace keldorn::txn
