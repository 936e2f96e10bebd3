#include "model/instrument.hpp"

#include <fmt/format.h>

#include <array>
#include <unordered_set>

#include "model/record_field.hpp"
#include "util/json.hpp"

namespace kv {
namespace {

const auto& instrument_schema() {
  static const RecordSchema schema{"struct Instrument",
                                   std::array{
                                       KV_FIELD(Instrument, id, read_lenient_id_field),
                                       KV_FIELD(Instrument, symbol, read_text_field),
                                       KV_FIELD(Instrument, description, read_text_field),
                                       KV_FIELD(Instrument, type, read_text_field),
                                       KV_FIELD(Instrument, subtype, read_text_field),
                                       KV_FIELD(Instrument, currency, read_text_field),
                                       KV_FIELD(Instrument, currencyPrecision, read_i32_field),
                                       KV_FIELD(Instrument, precision, read_i32_field),
                                       KV_FIELD(Instrument, pipsSize, read_f64_field),
                                       KV_FIELD(Instrument, quantityIncrement, read_f64_field),
                                       KV_FIELD(Instrument, quantityPrecision, read_i32_field),
                                       KV_FIELD(Instrument, priceIncrement, read_f64_field),
                                       KV_FIELD(Instrument, lotSize, read_f64_field),
                                       KV_FIELD(Instrument, multiplier, read_f64_field),
                                       KV_FIELD(Instrument, open, read_bool_field),
                                       KV_FIELD(Instrument, tradingHours, read_text_field),
                                       KV_FIELD(Instrument, additionalFields, read_text_map_field),
                                   }};
  return schema;
}

// A walker over text that is already known to be well-formed JSON: it only finds where the
// members of the top-level object start and end, so they can be read in document order.
class MemberScanner {
 public:
  explicit MemberScanner(std::string_view text) : text_(text) {
    // The parser accepts a leading byte-order mark, so the walk must step over it too.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool at(char c) {
    skip_blanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  void advance() { ++pos_; }
  std::size_t pos() const { return pos_; }

  // The span of the value that starts here (after blanks), leaving pos just past it.
  std::string_view value() {
    skip_blanks();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      skip_string();
    } else if (pos_ < text_.size() && (text_[pos_] == '[' || text_[pos_] == '{')) {
      int depth = 0;
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
          skip_string();
          continue;
        }
        ++pos_;
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth == 0) break;
      }
    } else {
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
          break;
        ++pos_;
      }
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  void skip_string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;  // closing quote
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

CoreError with_position(CoreError error, std::string_view text, std::size_t end_offset) {
  const TextPosition p = text_position(text, end_offset);
  error.message = fmt::format("{} at line {} column {}", error.message, p.line, p.column);
  return error;
}

}  // namespace

Result<Instrument> instrument_from_json(const nlohmann::json& value) {
  return instrument_schema().read(value);
}

Result<std::vector<Instrument>> instrument_list_from_json(const nlohmann::json& array) {
  return read_record_list<Instrument>(array, instrument_from_json);
}

Result<Instrument> instrument_from_json_text(std::string_view text) {
  auto whole = parse_json(text);  // syntax and depth first; positions are exact here
  if (!whole) return std::unexpected(core_error_from_json(whole.error()));
  const auto& schema = instrument_schema();
  if (!whole->is_object()) {
    auto record = schema.read(*whole);
    if (!record)
      return std::unexpected(with_position(std::move(record.error()), text, text.size()));
    return record;
  }

  Instrument record{};
  std::unordered_set<std::string> seen;
  MemberScanner scan(text);
  scan.at('{');
  scan.advance();
  while (!scan.at('}')) {
    if (scan.at(',')) scan.advance();
    const std::string_view key_text = scan.value();
    const std::size_t key_end = scan.pos();
    auto key = parse_json(key_text);
    if (!key || !key->is_string()) {
      // The whole text parsed above, so the walk is out of step: say so rather than hand back
      // a record that silently lacks its fields.
      return std::unexpected(
          with_position(CoreError::Json("cannot read a member name"), text, key_end));
    }
    const std::string& name = key->get_ref<const std::string&>();
    scan.at(':');
    scan.advance();
    const std::string_view value_text = scan.value();
    const std::size_t value_end = scan.pos();
    const auto* field = schema.find(name);
    if (field == nullptr) continue;  // unknown keys are skipped whatever they hold
    if (!seen.insert(name).second)
      return std::unexpected(with_position(json_duplicate_field(name), text, key_end));
    auto value = parse_json(value_text);
    if (!value) return std::unexpected(core_error_from_json(value.error()));
    auto ok = field->read(*value, record);
    if (!ok) return std::unexpected(with_position(std::move(ok.error()), text, value_end));
  }
  return record;
}

}  // namespace kv
