// Overwriting opened content before its memory goes: texts over their whole capacity,
// byte strings, and every string, key and number text of a JSON value. Callers wipe
// key material, opened atom texts and payloads and sealed plaintext blobs with these
// on success and on every failure path. Pure functions on the caller's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

// Zeroes the text's whole capacity, then empties it.
void wipe_string(std::string& text);
// Zeroes the bytes' whole capacity, then empties them.
void wipe_bytes(std::vector<std::uint8_t>& bytes);
// Zeroes every text inside the value (walked without recursion), then makes it null.
void wipe_json(sql::JsonTree& value);

}  // namespace keldorn::mem
