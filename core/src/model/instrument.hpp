#pragma once
// Instrument record: read from push messages (dynamic JSON) and from the instrument reply text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.hpp"
#include "model/lenient.hpp"

namespace kv {

struct Instrument {
  std::optional<std::string> id;  // lenient id
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<std::int32_t> currencyPrecision;
  std::optional<std::int32_t> precision;
  std::optional<double> pipsSize;
  std::optional<double> quantityIncrement;
  std::optional<std::int32_t> quantityPrecision;
  std::optional<double> priceIncrement;
  std::optional<double> lotSize;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> tradingHours;
  std::optional<TextMap> additionalFields;

  friend bool operator==(const Instrument&, const Instrument&) = default;
};

Result<Instrument> instrument_from_json(const nlohmann::json& value);
Result<std::vector<Instrument>> instrument_list_from_json(const nlohmann::json& array);

// Straight from text: keys in document order, a repeated key fails ("duplicate field `symbol`"),
// error texts carry " at line L column C".
Result<Instrument> instrument_from_json_text(std::string_view text);

}  // namespace kv
