// What mem_remember_batch answers, {"results":[{"id":…,"inserted":…},…]} in the entries'
// order, as an object and as the compact text the JSON writer makes of that object. The
// text is written straight from the outcomes, so a thousand of them never become a tree.
#pragma once

#include <span>
#include <string>

#include "keldorn-mem/writes/remember.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

sql::JsonTree batch_results_json(std::span<const mem::KeyedOutcome> outcomes);
std::string batch_results_text(std::span<const mem::KeyedOutcome> outcomes);

}  // namespace keldorn::mcp
