// Which request the one stdio connection may send in which state. A connection starts
// undecided; a legacy initialize, once answered with a result and followed by
// notifications/initialized, makes it legacy for good, and a first modern request other
// than server/discover makes it modern for good.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

enum class ConnectionMode {
  Undecided,
  LegacyInitializing,
  LegacyAwaitingInitialized,
  LegacyReady,
  Modern,
};

struct LifecycleAdmit {
  ConnectionMode next;
  bool legacy_initialize = false;
};

// The reply to a refused request: its code and message, sent with the request's id.
struct LifecycleRefusal {
  std::int64_t code;
  std::string message;
};

using LifecycleDecision = std::variant<LifecycleAdmit, LifecycleRefusal>;

// `message` is a well-formed request (an object with jsonrpc "2.0", a string method,
// object or absent params and a valid id).
LifecycleDecision check_lifecycle(ConnectionMode mode, const sql::JsonTree& message,
                                  std::string_view method);

}  // namespace keldorn::mcp
