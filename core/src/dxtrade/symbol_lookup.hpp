#pragma once
// Reading the symbol-suggestion reply.

#include <string_view>
#include <vector>

#include "model/broker.hpp"

namespace kv {

// {"suggests":[{"id":..,"name":..,"description":..,"type":..}, ...]}; a missing "suggests" is an
// empty list. Failures: CoreError::Io "Failed to read JSON: {}".
Result<std::vector<SymbolMatch>> symbol_matches_from_json_text(std::string_view text);

}  // namespace kv
