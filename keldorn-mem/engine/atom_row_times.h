// The two times a new atom's row stores, whatever its region's kind: created_at, the
// atom's own or else the wall clock when its row is prepared (each atom of a batch reads
// the clock for itself), and expires_at, the atom's own or else NULL for an atom that
// never expires.
#pragma once

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/atom_input.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

inline sql::Value created_value(const AtomInput& atom) {
  return sql::Value::timestamp(atom.created_at ? *atom.created_at : now_micros());
}

inline sql::Value expires_value(const AtomInput& atom) {
  return atom.expires_at ? sql::Value::timestamp(*atom.expires_at) : sql::Value::null();
}

}  // namespace keldorn::mem
