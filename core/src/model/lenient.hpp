#pragma once
// Lenient reading of broker JSON into the shared records.
//
// Every record field is optional: an absent key and null both give none. A record is read from an
// object (unknown keys skipped) or from an array of its fields in declared order. A field of the
// wrong JSON type fails the whole record with a CoreError::Json whose text names what was found and
// what was expected ("invalid type: string \"12.5\", expected f64").

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/error.hpp"
#include "util/json_writer.hpp"

namespace kv {

// ---- the lenient readers ----

// Text of any value: a text as is, integers as digits, floats as json_float_text, booleans as
// true/false, arrays and objects as compact JSON. Null or absent (nullptr) gives none.
std::optional<std::string> parse_lenient_id(const nlohmann::json& value);
std::optional<std::string> parse_lenient_id(const nlohmann::json* value);

// Same rule over the JSON text of one value (leading/trailing blanks allowed); fails only when the
// text is not one well-formed JSON value.
Result<std::optional<std::string>> parse_lenient_id_text(std::string_view value_text);

// Any number as a float; anything else (texts holding numbers included) gives none.
std::optional<double> parse_lenient_number(const nlohmann::json& value);
std::optional<double> parse_lenient_number(const nlohmann::json* value);

// UTC "%Y-%m-%dT%H:%M:%SZ" of epoch milliseconds, empty outside years -262143..262142 and for a
// negative value that is not a whole number of seconds.
std::string epoch_ms_to_text(std::int64_t ms);

// ---- error texts of the readers ----

// What was found, as the error texts name it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string json_unexpected_text(const nlohmann::json& found);
CoreError json_invalid_type(const nlohmann::json& found, std::string_view expected);
CoreError json_invalid_value(const nlohmann::json& found, std::string_view expected);
CoreError json_invalid_length(std::size_t length, std::string_view expected);
CoreError json_duplicate_field(std::string_view key);

// ---- field readers: null leaves `out` none; a wrong type is an error ----

using TextMap = std::unordered_map<std::string, std::string>;

Result<void> read_text_field(const nlohmann::json& v, std::optional<std::string>& out);
Result<void> read_i64_field(const nlohmann::json& v, std::optional<std::int64_t>& out);
Result<void> read_i32_field(const nlohmann::json& v, std::optional<std::int32_t>& out);
Result<void> read_f64_field(const nlohmann::json& v, std::optional<double>& out);
Result<void> read_bool_field(const nlohmann::json& v, std::optional<bool>& out);
Result<void> read_raw_field(const nlohmann::json& v, std::optional<nlohmann::json>& out);
Result<void> read_text_map_field(const nlohmann::json& v, std::optional<TextMap>& out);
Result<void> read_lenient_id_field(const nlohmann::json& v, std::optional<std::string>& out);
Result<void> read_lenient_number_field(const nlohmann::json& v, std::optional<double>& out);

// Never reserve more than 1 MiB of elements up front, whatever the input claims.
template <class T>
std::size_t bounded_reserve(std::size_t wanted) {
  constexpr std::size_t cap = (1u << 20) / (sizeof(T) == 0 ? 1 : sizeof(T));
  return std::min(wanted, cap == 0 ? std::size_t{1} : cap);
}

// A list of records from an array; the first failing element fails the list.
template <class T, class ReadOne>
Result<std::vector<T>> read_record_list(const nlohmann::json& v, ReadOne&& read_one) {
  if (!v.is_array()) return std::unexpected(json_invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(bounded_reserve<T>(v.size()));
  for (const auto& element : v) {
    auto item = read_one(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// An optional list field: null gives none.
template <class T, class ReadOne>
Result<void> read_list_field(const nlohmann::json& v, std::optional<std::vector<T>>& out,
                             ReadOne&& read_one) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto list = read_record_list<T>(v, read_one);
  if (!list) return std::unexpected(std::move(list.error()));
  out = std::move(*list);
  return {};
}

// ---- record schema: the key table of one record type ----

template <class R>
struct RecordField {
  std::string_view key;
  Result<void> (*read)(const nlohmann::json& value, R& record);
};

// Reads records of type R by their declared field table. Object keys are matched byte for byte;
// the array form binds elements to fields in declared order.
template <class R, std::size_t N>
class RecordSchema {
 public:
  RecordSchema(std::string_view expected, std::array<RecordField<R>, N> fields)
      : expected_(expected), fields_(fields) {
    for (std::size_t i = 0; i < N; ++i) sorted_[i] = i;
    std::sort(sorted_.begin(), sorted_.end(),
              [&](std::size_t a, std::size_t b) { return fields_[a].key < fields_[b].key; });
  }

  std::string_view expected() const { return expected_; }
  const std::array<RecordField<R>, N>& fields() const { return fields_; }

  // The field for `key`, or nullptr when the record does not know it.
  const RecordField<R>* find(std::string_view key) const {
    auto it =
        std::lower_bound(sorted_.begin(), sorted_.end(), key,
                         [&](std::size_t i, std::string_view k) { return fields_[i].key < k; });
    if (it == sorted_.end() || fields_[*it].key != key) return nullptr;
    return &fields_[*it];
  }

  Result<R> read(const nlohmann::json& v) const {
    R record{};
    if (v.is_object()) {
      // The object's keys come in byte order, as does sorted_: one merged walk.
      std::size_t next = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        while (next < N && fields_[sorted_[next]].key < std::string_view(key)) ++next;
        if (next == N) break;
        const auto& field = fields_[sorted_[next]];
        if (field.key != std::string_view(key)) continue;
        auto ok = field.read(it.value(), record);
        if (!ok) return std::unexpected(std::move(ok.error()));
      }
      return record;
    }
    if (v.is_array()) {
      const std::size_t given = v.size();
      for (std::size_t i = 0; i < given && i < N; ++i) {
        auto ok = fields_[i].read(v[i], record);
        if (!ok) return std::unexpected(std::move(ok.error()));
      }
      if (given > N) return std::unexpected(json_invalid_length(given, "fewer elements in array"));
      return record;
    }
    return std::unexpected(json_invalid_type(v, expected_));
  }

 private:
  std::string_view expected_;
  std::array<RecordField<R>, N> fields_;
  std::array<std::size_t, N> sorted_{};
};

template <class R, std::size_t N>
RecordSchema(std::string_view, std::array<RecordField<R>, N>) -> RecordSchema<R, N>;

}  // namespace kv
