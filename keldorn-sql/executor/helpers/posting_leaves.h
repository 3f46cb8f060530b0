// A posting run stored into the end of its tree as whole leaves built off the tree: the
// run's postings are cut into stretches of about `stretch_bytes` of leaves, each
// beginning where the ascending road would begin a leaf, and the pool's threads build
// each stretch's leaves, so the leaves are those of that road whatever the number of
// threads; the leaves then join the tree's end in order, a wave of stretches at a time, with
// `after_stretch` run between stretches (a build writes out finished pages there). The
// road an index build and a write transaction's held postings take into an empty tree.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-page/page.h"
#include "keldorn-sql/executor/helpers/posting_run.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Postings built into leaves off the tree, on several threads, are cut into stretches of
// this many bytes of leaves (64 leaves), each beginning where a leaf of the ascending road
// begins.
inline constexpr std::size_t kBuiltStretchBytes = 64 * page::USABLE_SPACE;

// False, with nothing stored, when the run or the tree cannot take this road: too few
// postings or threads, a key or value past the limits, terms that alone do not order the
// postings, or a tree holding entries whose end does not take the first leaf. A leaf the
// end of an empty tree does not take whole goes in posting by posting. True once every posting is
// in the tree; the run is cleared then. An error after the first leaf leaves part of the
// run in the tree.
SqlResult<bool> store_built_leaves(txn::WriteTxn& txn, std::string_view tree, PostingRun& run,
                                   const buffer::CancelFlag* cancel, std::size_t stretch_bytes,
                                   const std::function<SqlResult<void>()>& after_stretch);

}  // namespace keldorn::sql
