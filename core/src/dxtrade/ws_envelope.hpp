#pragma once
// Reading one push-frame piece as a WsEnvelope, straight from its text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/ws_message.hpp"

namespace kv {

// The piece must hold exactly one JSON object or array (blanks around it allowed). Object form:
// "type" (a string) is required, "accountId" and "body" default to null, other keys are skipped
// and any repeated key is refused. Array form: one to three elements in the order type,
// accountId, body. On failure: the JSON reader's description of the problem.
std::expected<WsEnvelope, std::string> read_ws_envelope(std::string_view piece);

// The same envelope, or nothing where read_ws_envelope fails; without the description, which is
// what makes a failure cheap (no exception, no second pass over the piece).
std::optional<WsEnvelope> read_ws_envelope_quietly(std::string_view piece);

}  // namespace kv
