// The database passphrase from KELDORN_KEY, read straight into a buffer that wipes its
// whole capacity when released, so no ordinary string ever holds it. The value is not
// trimmed and never shown.
#pragma once

#include <expected>
#include <string>

#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::mcp {

inline constexpr const char* kPassphraseVariable = "KELDORN_KEY";

// "set KELDORN_KEY to the database passphrase" when it is unset or not UTF-8, "KELDORN_KEY
// must not be empty" when it is empty.
std::expected<crypto::SecretBuffer, std::string> read_passphrase();

}  // namespace keldorn::mcp
