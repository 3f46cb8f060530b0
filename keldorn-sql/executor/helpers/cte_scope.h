// The WITH entries a statement has materialised, by lower-cased name. A query starts
// with an empty scope; WITH evaluation fills it.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace keldorn::sql {

struct QueryResult;

struct CteScope {
  std::map<std::string, std::shared_ptr<const QueryResult>> entries;
};

}  // namespace keldorn::sql
