// The output schemas the reading tools share: one atom object, a list of them, one edge
// object, one attestation object. Built fresh on every call, for the tools' definitions.
#pragma once

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

sql::JsonTree atom_schema();
sql::JsonTree atom_list_schema();
sql::JsonTree edge_schema();
sql::JsonTree attestation_schema();

}  // namespace keldorn::mcp
