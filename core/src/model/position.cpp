/*
 * Reads positions and their nested keys from broker JSON through static field tables. It also
 * picks the symbol and closing code a position goes by. A position's positionKey goes through
 * read_key, which calls position_key_from_json. position_symbol and position_code both fall back
 * to the key's positionCode.
 */
#include "model/position.hpp"

#include <array>

#include "model/lenient.hpp"
#include "model/record_field.hpp"

namespace kv {
namespace {

const auto& key_schema() {
  static const RecordSchema schema{"struct PositionKey",
                                   std::array{
                                       KV_FIELD(PositionKey, instrumentId, read_lenient_id_field),
                                       KV_FIELD(PositionKey, positionCode, read_text_field),
                                   }};
  return schema;
}

// A null key yields an empty optional and is still assigned, so the member ends up empty. A key
// error is handed back to the position schema unchanged.
Result<void> read_key(const nlohmann::json& v, std::optional<PositionKey>& out) {
  auto key = position_key_from_json(v);
  if (!key) return std::unexpected(std::move(key.error()));
  out = std::move(*key);
  return {};
}

// takeProfit and stopLoss are kept as raw, unparsed JSON. time and modifiedTime use the 64-bit
// integer reader.
const auto& position_schema() {
  static const RecordSchema schema{"struct Position",
                                   std::array{
                                       KV_FIELD(Position, uid, read_text_field),
                                       KV_FIELD(Position, accountId, read_text_field),
                                       KV_FIELD(Position, positionKey, read_key),
                                       KV_FIELD(Position, quantity, read_f64_field),
                                       KV_FIELD(Position, cost, read_f64_field),
                                       KV_FIELD(Position, costBasis, read_f64_field),
                                       KV_FIELD(Position, openCost, read_f64_field),
                                       KV_FIELD(Position, marginRate, read_f64_field),
                                       KV_FIELD(Position, time, read_i64_field),
                                       KV_FIELD(Position, modifiedTime, read_i64_field),
                                       KV_FIELD(Position, userLogin, read_text_field),
                                       KV_FIELD(Position, takeProfit, read_raw_field),
                                       KV_FIELD(Position, stopLoss, read_raw_field),
                                       KV_FIELD(Position, symbol, read_text_field),
                                   }};
  return schema;
}

}  // namespace

Result<std::optional<PositionKey>> position_key_from_json(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<PositionKey>{};
  auto key = key_schema().read(value);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<PositionKey>(std::move(*key));
}

Result<Position> position_from_json(const nlohmann::json& value) {
  return position_schema().read(value);
}

Result<std::vector<Position>> position_list_from_json(const nlohmann::json& array) {
  return read_record_list<Position>(array, position_from_json);
}

// Returns a view into `position`, so the view must not outlive it. For example, with no symbol and
// a positionCode of "X1", the result is "X1".
std::string_view position_symbol(const Position& position) {
  if (position.symbol) return *position.symbol;
  if (position.positionKey && position.positionKey->positionCode)
    return *position.positionKey->positionCode;
  return {};
}

// Uses the same fallback as position_symbol but starts from uid. The default view returned when
// both are missing has a null data pointer, so test empty() rather than reading data().
std::string_view position_code(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.positionKey && position.positionKey->positionCode)
    return *position.positionKey->positionCode;
  return {};
}

}  // namespace kv
