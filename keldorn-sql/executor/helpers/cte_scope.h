// The WITH entries a statement has materialised, by lower-cased name, and the derived
// tables bound beside them. An entry is made once, never changed, and shared by every
// scope copy and consumer that holds it; a consumer that needs rows of its own copies
// them with clone_rows_interruptible. Copying a scope copies its map, never rows. A
// query starts with an empty scope; WITH evaluation fills a copy of the outer one.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct MaterializedCte {
  std::vector<std::string> columns;
  std::vector<Row> rows;              // one value per column, in the order produced
  std::vector<Collation> collations;  // one per column; BINARY past the end
};

struct CteScope {
  std::map<std::string, std::shared_ptr<const MaterializedCte>> entries;

  // The entry bound to `name` (already lower case), or null.
  const MaterializedCte* find(const std::string& name) const {
    auto found = entries.find(name);
    return found == entries.end() ? nullptr : found->second.get();
  }
};

// A copy of the rows; a set flag (read before rows 0, 256, 512, ... and after the last)
// drops the partial copy and gives Interrupted.
SqlResult<std::vector<Row>> clone_rows_interruptible(const std::vector<Row>& rows,
                                                     const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
