// Where and how a pull reaches the model hub: the hub's base address, the roots that
// vouch for its certificate, and how long a download may go without a byte.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace keldorn::mcp {

struct PullSettings {
  // https scheme and host (and optionally a port or path prefix), no trailing "/".
  std::string hub_base = "https://huggingface.co";
  // The system's (Debian's) bundle of public roots.
  std::string ca_file = "/etc/ssl/certs/ca-certificates.crt";
  // PEM roots to trust instead of ca_file; certificate checks stay on.
  std::optional<std::string> ca_pem;
  // A download that receives no byte for this long fails.
  std::chrono::seconds stall_timeout{60};
};

}  // namespace keldorn::mcp
