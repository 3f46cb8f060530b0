// The full structural check of a branch or leaf body read from the file, run after
// its checksum and own id have been checked: the layout checks of validate_page plus
// what the cell formats require. A leaf needs val_type bytes of 0..2, strictly
// ascending keys and well-formed overflow references; a branch needs strictly
// ascending separators and children that are distinct, never 0xFFFFFFFF and never
// the page itself. Any failure is `DatabaseCorrupted`; a non-node type is
// `InvalidPageType`.
#pragma once

#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"

namespace keldorn::page {

StorageResult<void> validate_node(const PageBody& body);

}  // namespace keldorn::page
