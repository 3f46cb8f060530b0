#include "keldorn-mcp/main/passphrase.h"

#include <cstdlib>
#include <string_view>

#include "keldorn-base/utf8.h"

namespace keldorn::mcp {

std::expected<crypto::SecretBuffer, std::string> read_passphrase() {
  // getenv's view of the environment block, copied only into the wiping buffer.
  const char* value = std::getenv(kPassphraseVariable);
  if (value == nullptr) return std::unexpected("set KELDORN_KEY to the database passphrase");
  std::string_view text(value);
  if (!base::is_valid_utf8(text)) {
    return std::unexpected("set KELDORN_KEY to the database passphrase");
  }
  if (text.empty()) return std::unexpected("KELDORN_KEY must not be empty");
  return crypto::SecretBuffer::from(text);
}

}  // namespace keldorn::mcp
