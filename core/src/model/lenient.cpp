/*
 * Reads broker JSON leniently. Ids become text from any value type, any number becomes a double,
 * and the field readers turn null into none and a wrong type into a CoreError::Json built from the
 * shared error texts. Record schemas such as Instrument's bind these readers to their keys. Epoch
 * milliseconds are also formatted as UTC date text through a day-count-to-calendar conversion.
 */
#include "model/lenient.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "model/debug_text.hpp"
#include "util/json.hpp"

namespace kv {

std::optional<std::string> parse_lenient_id(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return std::nullopt;
    case T::string:
      return value.get_ref<const std::string&>();
    case T::number_integer:
      // Signed and unsigned integers are stored apart, so an unsigned above the int64 maximum
      // keeps all its digits.
      return std::to_string(value.get<std::int64_t>());
    case T::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case T::number_float:
      return json_float_text(value.get<double>());
    case T::boolean:
      return std::string(value.get<bool>() ? "true" : "false");
    default:
      // Arrays and objects become their compact JSON text, e.g. [1,2] gives "[1,2]".
      return json_compact_text(value);
  }
}

std::optional<std::string> parse_lenient_id(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  return parse_lenient_id(*value);
}

Result<std::optional<std::string>> parse_lenient_id_text(std::string_view value_text) {
  auto value = parse_json(value_text);
  // Only a parse failure is an error; the text "null" succeeds with none.
  if (!value) return std::unexpected(core_error_from_json(value.error()));
  return parse_lenient_id(*value);
}

std::optional<double> parse_lenient_number(const nlohmann::json& value) {
  if (value.is_number_float()) return value.get<double>();
  // Large integers lose precision as doubles: 9007199254740993 becomes 9007199254740992.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  // Strings and booleans give none, so "12.5" as text is not read as a number.
  return std::nullopt;
}

std::optional<double> parse_lenient_number(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  return parse_lenient_number(*value);
}

namespace {

// Proleptic Gregorian date of a day count since 1970-01-01 (days-from-civil inverted).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The day count is shifted so day 0 is a March 1st, which puts the leap day at the end of each
// computed year. For example, z=0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, day 1 and
// month 1, and the year becomes 1970.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  // Floor division, so negative day counts fall into the earlier 400-year era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next calendar year, because the computed year starts in
  // March.
  return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

std::string epoch_ms_to_text(std::int64_t ms) {
  const std::int64_t s = ms / 1000;
  // A negative value that is not whole seconds leaves a negative remainder: -1500 gives s=-1 and
  // -500, so the result is empty.
  if (ms - s * 1000 < 0) return {};
  std::int64_t days = s / 86400;
  std::int64_t secs = s % 86400;
  // The % operator truncates toward zero, so -1000 ms gives secs -1, which becomes 86399 on day
  // -1, i.e. 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < -262143 || date.year > 262142) return {};
  std::string year;
  // Years 0..9999 are padded to four digits; others get a sign, e.g. -1 gives "-0001" and 10000
  // gives "+10000".
  if (date.year >= 0 && date.year <= 9999)
    year = fmt::format("{:04}", date.year);
  else
    year = fmt::format("{:+05}", date.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, date.month, date.day, secs / 3600,
                     secs / 60 % 60, secs % 60);
}

// ---- error texts ----

std::string json_unexpected_text(const nlohmann::json& found) {
  using T = nlohmann::json::value_t;
  switch (found.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return fmt::format("integer `{}`", found.get<std::int64_t>());
    case T::number_unsigned:
      return fmt::format("integer `{}`", found.get<std::uint64_t>());
    case T::number_float:
      return fmt::format("floating point `{}`", json_float_text(found.get<double>()));
    case T::string:
      return "string " + debug_quoted(found.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
  }
  // Reached only for a type value outside the listed cases.
  return "value";
}

CoreError json_invalid_type(const nlohmann::json& found, std::string_view expected) {
  return CoreError::Json(
      fmt::format("invalid type: {}, expected {}", json_unexpected_text(found), expected));
}

CoreError json_invalid_value(const nlohmann::json& found, std::string_view expected) {
  return CoreError::Json(
      fmt::format("invalid value: {}, expected {}", json_unexpected_text(found), expected));
}

CoreError json_invalid_length(std::size_t length, std::string_view expected) {
  return CoreError::Json(fmt::format("invalid length {}, expected {}", length, expected));
}

CoreError json_duplicate_field(std::string_view key) {
  return CoreError::Json(fmt::format("duplicate field `{}`", key));
}

// ---- field readers ----

Result<void> read_text_field(const nlohmann::json& v, std::optional<std::string>& out) {
  // Null clears out, so a null in the record overrides any earlier value.
  if (v.is_null()) {
    out.reset();
  } else if (v.is_string()) {
    out = v.get_ref<const std::string&>();
  } else {
    return std::unexpected(json_invalid_type(v, "a string"));
  }
  return {};
}

Result<void> read_i64_field(const nlohmann::json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) {
    out.reset();
  } else if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775808 is rejected as "invalid value: integer `9223372036854775808`, expected
    // i64".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(json_invalid_value(v, "i64"));
    out = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else {
    return std::unexpected(json_invalid_type(v, "i64"));
  }
  return {};
}

Result<void> read_i32_field(const nlohmann::json& v, std::optional<std::int32_t>& out) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (v.is_null()) {
    out.reset();
  } else if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return std::unexpected(json_invalid_value(v, "i32"));
    out = static_cast<std::int32_t>(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // Both ends are checked, so -2147483649 and 2147483648 fail as invalid values.
    if (i < lo || i > hi) return std::unexpected(json_invalid_value(v, "i32"));
    out = static_cast<std::int32_t>(i);
  } else {
    return std::unexpected(json_invalid_type(v, "i32"));
  }
  return {};
}

Result<void> read_f64_field(const nlohmann::json& v, std::optional<double>& out) {
  if (v.is_null()) {
    out.reset();
  } else if (v.is_number()) {
    // is_number covers integers and floats, so the lenient conversion always yields a value here.
    out = parse_lenient_number(v);
  } else {
    return std::unexpected(json_invalid_type(v, "f64"));
  }
  return {};
}

Result<void> read_bool_field(const nlohmann::json& v, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
  } else if (v.is_boolean()) {
    out = v.get<bool>();
  } else {
    return std::unexpected(json_invalid_type(v, "a boolean"));
  }
  return {};
}

// Any non-null value is kept as it stands; this reader never fails.
Result<void> read_raw_field(const nlohmann::json& v, std::optional<nlohmann::json>& out) {
  if (v.is_null())
    out.reset();
  else
    out = v;
  return {};
}

Result<void> read_text_map_field(const nlohmann::json& v, std::optional<TextMap>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_object()) return std::unexpected(json_invalid_type(v, "a map"));
  TextMap map;
  // The reservation is capped at 1 MiB of entries, however many members the object holds.
  map.reserve(bounded_reserve<TextMap::value_type>(v.size()));
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The first non-string member fails the whole map, e.g. {"a":1} gives "invalid type: integer
    // `1`, expected a string".
    if (!it.value().is_string()) return std::unexpected(json_invalid_type(it.value(), "a string"));
    map.emplace(it.key(), it.value().get_ref<const std::string&>());
  }
  // out is assigned only after every member passes, so a failure leaves it as it was.
  out = std::move(map);
  return {};
}

Result<void> read_lenient_id_field(const nlohmann::json& v, std::optional<std::string>& out) {
  // Never fails: every value type gives text, and null gives none.
  out = parse_lenient_id(v);
  return {};
}

Result<void> read_lenient_number_field(const nlohmann::json& v, std::optional<double>& out) {
  // Never fails: a non-number gives none, whereas read_f64_field rejects a string.
  out = parse_lenient_number(v);
  return {};
}

}  // namespace kv
