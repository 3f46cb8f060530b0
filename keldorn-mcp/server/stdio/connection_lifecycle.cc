/*
 * Decides from the connection's mode whether a request may pass, and which mode follows if it
 * does. It keeps no state: the current mode comes in as an argument and the next one goes back
 * inside the admission, while a refusal carries an error code and message and no mode.
 */
#include "keldorn-mcp/server/stdio/connection_lifecycle.h"

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/dispatch/protocol_meta.h"

namespace keldorn::mcp {

namespace {

LifecycleRefusal refuse(std::string message) {
  return {rpc_code::kInvalidRequest, std::move(message)};
}

LifecycleDecision check_undecided(const sql::JsonTree& message, std::string_view method) {
  auto generation = parse_request_meta(message, method, sql::JsonTree::null());
  // Malformed metadata is the worker's to answer; the state waits for a good request.
  if (!generation) return LifecycleAdmit{ConnectionMode::Undecided};
  if (*generation == Generation::Modern) {
    // Discovery does not commit the connection: after a modern server/discover, a legacy
    // initialize is still accepted. Any other modern request settles the mode as Modern.
    return LifecycleAdmit{method == "server/discover" ? ConnectionMode::Undecided
                                                      : ConnectionMode::Modern};
  }
  if (method != "initialize") {
    return refuse("legacy stdio connections must initialize before other requests");
  }
  // Parsed here only to learn whether the parameters are good, so a bad initialize is refused as
  // invalid parameters and yields no LegacyInitializing.
  auto params = parse_initialize_params(message);
  if (!params) return LifecycleRefusal{rpc_code::kInvalidParams, std::move(params.error())};
  return LifecycleAdmit{ConnectionMode::LegacyInitializing, true};
}

}  // namespace

LifecycleDecision check_lifecycle(ConnectionMode mode, const sql::JsonTree& message,
                                  std::string_view method) {
  switch (mode) {
    case ConnectionMode::Undecided:
      return check_undecided(message, method);
    case ConnectionMode::LegacyInitializing:
      // Leaves the switch for the refusal at the end.
      break;
    case ConnectionMode::LegacyAwaitingInitialized:
      // A ping is the one request let through at this stage, and only without modern metadata; it
      // leaves the mode as it is.
      if (method == "ping" && !has_protocol_meta(message)) return LifecycleAdmit{mode};
      return refuse("legacy initialization is incomplete: send notifications/initialized first");
    case ConnectionMode::LegacyReady:
      // Tested before the method, so a second initialize that carries modern metadata is refused
      // for the metadata.
      if (has_protocol_meta(message)) {
        return refuse("modern request metadata is not valid on a legacy stdio connection");
      }
      if (method == "initialize") return refuse("legacy initialization has already completed");
      return LifecycleAdmit{mode};
    case ConnectionMode::Modern:
      if (has_protocol_meta(message)) return LifecycleAdmit{mode};
      return refuse("modern stdio requests require per-request protocol metadata");
  }
  // The reader reads nothing while a legacy initialize is outstanding.
  return refuse("legacy initialization is incomplete: send notifications/initialized first");
}

}  // namespace keldorn::mcp
