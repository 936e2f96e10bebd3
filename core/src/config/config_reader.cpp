// Reading a settings text into a Config. Entries are visited in document order and the first fault
// wins, so the same file always gives the same message.

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/secret_wipe.hpp"
#include "config/toml_frame.hpp"
#include "config/toml_key.hpp"
#include "config/toml_secrets.hpp"
#include "model/debug_text.hpp"
#include "util/float_text.hpp"

namespace kv {
namespace {

struct Fault {
  std::string message;
  std::optional<toml::source_region> where;
};

template <class T>
using Read = std::expected<T, Fault>;

Fault fault_at(std::string message, const toml::node& node) {
  return Fault{std::move(message), node.source()};
}

// Entries of a table in the order the document defines them; toml++ itself iterates sorted keys.
std::vector<std::pair<const toml::key*, const toml::node*>> ordered_entries(
    const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> out;
  for (auto&& [key, node] : table) out.emplace_back(&key, &node);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return out;
}

// A float value as a refusal names it; TOML also spells nan and inf.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return plain_float_text(value);
}

template <class T>
std::string streamed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// A text the file holds where a setting was expected may have swallowed a password line (an
// unclosed multi-line string): a message never quotes one that may hold a password.
std::string quoted_text(std::string_view text) {
  return holds_toml_secret(text) ? std::string("\"***\"") : debug_quoted(text);
}

// How a value is named in "invalid type: ..." and "invalid value: ..." messages.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quoted_text(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::date:
      return "datetime `" + streamed(node.as_date()->get()) + "`";
    case toml::node_type::time:
      return "datetime `" + streamed(node.as_time()->get()) + "`";
    case toml::node_type::date_time:
      return "datetime `" + streamed(node.as_date_time()->get()) + "`";
    default:
      return "unit";
  }
}

// The TOML type name of a value, as in "expected table, found integer".
const char* toml_type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "datetime";
  }
}

Fault invalid_type(const toml::node& node, std::string_view expected) {
  return fault_at("invalid type: " + describe(node) + ", expected " + std::string(expected), node);
}

Fault invalid_value(const toml::node& node, std::string_view expected) {
  return fault_at("invalid value: " + describe(node) + ", expected " + std::string(expected), node);
}

// ---- field types ----

Read<std::string> read_string(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return std::unexpected(invalid_type(node, "a string"));
}

// The password's refusal names the kind of value found but never the value itself.
Read<std::string> read_secret_string(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  std::string found = describe(node);
  if (const auto tick = found.find('`'); tick != std::string::npos)
    found = found.substr(0, tick) + "`***`";
  return std::unexpected(fault_at("invalid type: " + found + ", expected a string", node));
}

Read<bool> read_bool(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return std::unexpected(invalid_type(node, "a boolean"));
}

Read<std::uint64_t> read_u64(const toml::node& node) {
  const auto* i = node.as_integer();
  if (!i) return std::unexpected(invalid_type(node, "u64"));
  if (i->get() < 0) return std::unexpected(invalid_value(node, "u64"));
  return static_cast<std::uint64_t>(i->get());
}

Read<std::int32_t> read_i32(const toml::node& node) {
  const auto* i = node.as_integer();
  if (!i) return std::unexpected(invalid_type(node, "i32"));
  std::int64_t v = i->get();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(invalid_value(node, "i32"));
  return static_cast<std::int32_t>(v);
}

Read<double> read_f64(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  return std::unexpected(invalid_type(node, "f64"));
}

// A hotkey's size goes out as an order quantity: a number that is not a size a trader can mean
// (nan, inf, zero or below, or past the whole numbers a 64-bit float holds exactly) is refused
// here, before any order can carry it.
Read<double> read_hotkey_quantity(const toml::node& node) {
  auto value = read_f64(node);
  if (value && !(std::isfinite(*value) && *value > 0.0 && *value < kFirstInexactWhole))
    return std::unexpected(invalid_value(node, "a finite f64 above 0 and below 2^53"));
  return value;
}

// The offset is added to a quote's price: nan or inf would make the price itself meaningless.
Read<double> read_price_offset(const toml::node& node) {
  auto value = read_f64(node);
  if (value && !std::isfinite(*value)) return std::unexpected(invalid_value(node, "a finite f64"));
  return value;
}

Read<BrokerType> broker_type_from_name(std::string_view name, const toml::node& where) {
  if (name == "dxtrade") return BrokerType::Dxtrade;
  if (name == "ibkr") return BrokerType::Ibkr;
  return std::unexpected(fault_at(
      "unknown variant `" + (holds_toml_secret(name) ? std::string("***") : std::string(name)) +
          "`, expected `dxtrade` or `ibkr`",
      where));
}

// A plain name, or a one-entry table naming the variant with an empty value.
Read<BrokerType> read_broker_type(const toml::node& node) {
  if (const auto* s = node.as_string()) return broker_type_from_name(s->get(), node);
  const auto* table = node.as_table();
  if (!table) return std::unexpected(fault_at("wanted string or table", node));
  if (table->empty())
    return std::unexpected(fault_at("wanted exactly 1 element, found 0 elements", node));
  if (table->size() > 1)
    return std::unexpected(fault_at("wanted exactly 1 element, more than 1 element", node));
  // toml++ iterators own the pair they hand out; keep the iterator alive while it is used.
  auto entry = table->begin();
  const toml::key& key = entry->first;
  const toml::node& value = entry->second;
  auto type = broker_type_from_name(key.str(), node);
  if (!type) return type;
  if (const auto* t = value.as_table()) {
    if (!t->empty()) return std::unexpected(fault_at("expected empty table", value));
  } else if (const auto* a = value.as_array()) {
    if (!a->empty()) return std::unexpected(fault_at("expected empty array", value));
  } else {
    return std::unexpected(
        fault_at(std::string("expected table, found ") + toml_type_name(value), value));
  }
  return type;
}

// ---- records ----

template <class R>
struct Field {
  const char* name;
  bool required;
  std::optional<Fault> (*read)(R&, const toml::node&);
};

template <class R>
struct RecordShape {
  const char* expected;          // "struct TuiConfig"
  std::vector<Field<R>> fields;  // in record order
};

template <class R>
Read<R> read_record(const toml::node& node, const RecordShape<R>& shape, R record,
                    bool is_root = false) {
  if (const auto* table = node.as_table()) {
    std::vector<bool> seen(shape.fields.size(), false);
    for (const auto& [key, value] : ordered_entries(*table)) {
      for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (key->str() != shape.fields[i].name) continue;
        if (auto fault = shape.fields[i].read(record, *value)) return std::unexpected(*fault);
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (seen[i] || !shape.fields[i].required) continue;
      Fault fault{std::string("missing field `") + shape.fields[i].name + "`", std::nullopt};
      if (!is_root) fault.where = node.source();
      return std::unexpected(fault);
    }
    return record;
  }
  if (const auto* array = node.as_array()) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (i < array->size()) {
        if (auto fault = shape.fields[i].read(record, *array->get(i)))
          return std::unexpected(*fault);
      } else if (shape.fields[i].required) {
        return std::unexpected(fault_at("invalid length " + std::to_string(i) + ", expected " +
                                            shape.expected + " with " +
                                            std::to_string(shape.fields.size()) + " elements",
                                        node));
      }
    }
    return record;
  }
  return std::unexpected(invalid_type(node, shape.expected));
}

// Adapts a value reader and a member into a field reader.
template <auto Reader, auto Member>
std::optional<Fault> set_field(auto& record, const toml::node& node) {
  auto value = Reader(node);
  if (!value) return value.error();
  record.*Member = std::move(*value);
  return std::nullopt;
}

const RecordShape<BrokerConfig>& broker_shape() {
  using B = BrokerConfig;
  static const RecordShape<B> shape{
      "struct BrokerConfig",
      {
          {"broker_type", false, set_field<read_broker_type, &B::broker_type>},
          {"base_url", true, set_field<read_string, &B::base_url>},
          {"gateway_address", false, set_field<read_string, &B::gateway_address>},
          {"client_id", false, set_field<read_i32, &B::client_id>},
          {"username", false, set_field<read_string, &B::username>},
          {"password", false, set_field<read_secret_string, &B::password>},
      }};
  return shape;
}

const RecordShape<AccountConfig>& account_shape() {
  using A = AccountConfig;
  static const RecordShape<A> shape{"struct AccountConfig",
                                    {
                                        {"id", false, set_field<read_string, &A::id>},
                                        {"allow_live", false, set_field<read_bool, &A::allow_live>},
                                    }};
  return shape;
}

const RecordShape<TuiConfig>& tui_shape() {
  using T = TuiConfig;
  static const RecordShape<T> shape{"struct TuiConfig",
                                    {
                                        {"refresh_ms", false, set_field<read_u64, &T::refresh_ms>},
                                        {"debug_log", false, set_field<read_string, &T::debug_log>},
                                    }};
  return shape;
}

const RecordShape<HotkeyBinding>& hotkey_shape() {
  using H = HotkeyBinding;
  static const RecordShape<H> shape{
      "struct HotkeyBinding",
      {
          {"key", true, set_field<read_string, &H::key>},
          {"action", true, set_field<read_string, &H::action>},
          {"quantity", false, set_field<read_hotkey_quantity, &H::quantity>},
          {"price_offset", false, set_field<read_price_offset, &H::price_offset>},
      }};
  return shape;
}

Read<BrokerConfig> read_broker(const toml::node& node) {
  return read_record(node, broker_shape(), BrokerConfig{});
}
Read<AccountConfig> read_account(const toml::node& node) {
  return read_record(node, account_shape(), AccountConfig{});
}
Read<TuiConfig> read_tui(const toml::node& node) {
  return read_record(node, tui_shape(), TuiConfig{});
}

Read<std::vector<HotkeyBinding>> read_hotkeys(const toml::node& node) {
  const auto* array = node.as_array();
  if (!array) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<HotkeyBinding> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    auto binding = read_record(element, hotkey_shape(), HotkeyBinding{});
    if (!binding) return std::unexpected(binding.error());
    out.push_back(std::move(*binding));
  }
  return out;
}

const RecordShape<Config>& config_shape() {
  using C = Config;
  static const RecordShape<C> shape{"struct Config",
                                    {
                                        {"broker", true, set_field<read_broker, &C::broker>},
                                        {"account", false, set_field<read_account, &C::account>},
                                        {"tui", false, set_field<read_tui, &C::tui>},
                                        {"hotkeys", false, set_field<read_hotkeys, &C::hotkeys>},
                                        {"theme", false, set_field<read_string, &C::theme>},
                                    }};
  return shape;
}

// toml++ says "cannot redefine existing integer 'a.b'", and garbles quoted keys in it; the
// settings reader reports "duplicate key `b`", naming the key as the text spells it.
std::string reader_message(std::string_view description, std::string_view text,
                           const toml::source_region& where) {
  constexpr std::string_view marker = "cannot redefine existing ";
  auto at = description.find(marker);
  if (at == std::string_view::npos) return std::string(description);
  if (auto key = toml_key_at(text, where.begin.line, where.begin.column))
    return "duplicate key `" + *key + "`";
  auto open = description.find('\'', at + marker.size());
  if (open == std::string_view::npos) return std::string(description);
  auto close = description.find('\'', open + 1);
  if (close == std::string_view::npos) return std::string(description);
  std::string_view name = description.substr(open + 1, close - open - 1);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  return "duplicate key `" + std::string(name) + "`";
}

// toml++ builds one nested table per part of a dotted key, recursively, so a key of tens of
// thousands of parts overflows the stack. No settings file needs more than a handful; refuse
// lines with absurdly many dots outside strings and comments before parsing. Returns the
// 1-based line and column of the first dot over the limit.
constexpr std::size_t kMaxDotsPerLine = 1024;

std::optional<std::pair<std::uint32_t, std::uint32_t>> too_deep(std::string_view text) {
  enum class In { Code, Basic, Literal, MultiBasic, MultiLiteral, Comment } in = In::Code;
  std::uint32_t line = 1, column = 0;
  std::size_t dots = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    if (c == '\n') {
      ++line;
      column = 0;
      dots = 0;
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
      continue;
    }
    switch (in) {
      case In::Code:
        if (c == '#') {
          in = In::Comment;
        } else if (c == '"') {
          in = text.substr(i, 3) == "\"\"\"" ? In::MultiBasic : In::Basic;
          if (in == In::MultiBasic) i += 2, column += 2;
        } else if (c == '\'') {
          in = text.substr(i, 3) == "'''" ? In::MultiLiteral : In::Literal;
          if (in == In::MultiLiteral) i += 2, column += 2;
        } else if (c == '.' && ++dots > kMaxDotsPerLine) {
          return std::pair{line, column};
        }
        break;
      case In::Basic:
      case In::MultiBasic:
        if (c == '\\') {
          if (i + 1 < text.size() && text[i + 1] != '\n') ++i, ++column;
        } else if (c == '"') {
          if (in == In::Basic) {
            in = In::Code;
          } else if (text.substr(i, 3) == "\"\"\"") {
            in = In::Code;
            i += 2, column += 2;
          }
        }
        break;
      case In::Literal:
      case In::MultiLiteral:
        if (c == '\'') {
          if (in == In::Literal) {
            in = In::Code;
          } else if (text.substr(i, 3) == "'''") {
            in = In::Code;
            i += 2, column += 2;
          }
        }
        break;
      case In::Comment:
        break;
    }
  }
  return std::nullopt;
}

// The parsed document holds its own copy of the password; wipe it before the document goes.
struct PasswordNodeWiper {
  toml::table& root;
  ~PasswordNodeWiper() {
    toml::node* broker = root.get("broker");
    if (broker == nullptr) return;
    toml::node* password = nullptr;
    if (auto* table = broker->as_table()) {
      password = table->get("password");
    } else if (auto* array = broker->as_array()) {
      password = array->get(5);  // the array form's sixth field
    }
    if (password != nullptr) {
      if (auto* text = password->as_string()) wipe_secret(text->get());
    }
  }
};

}  // namespace

std::expected<Config, std::string> config_from_toml_text(std::string_view text) {
  if (auto at = too_deep(text)) {
    return std::unexpected(frame_toml_error(
        text,
        "keys nest too deeply: more than " + std::to_string(kMaxDotsPerLine) + " dots on one line",
        at->first, at->second, at->first, at->second + 1));
  }
  toml::table root;
  try {
    root = toml::parse(text, std::string_view("config.toml"));
  } catch (const toml::parse_error& e) {
    return std::unexpected(frame_toml_error(text, reader_message(e.description(), text, e.source()),
                                            e.source().begin.line, e.source().begin.column,
                                            e.source().end.line, e.source().end.column,
                                            /*from_reader=*/true));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()) + "\n");
  }
  PasswordNodeWiper wiper{root};
  auto config = read_record(root, config_shape(), Config{}, /*is_root=*/true);
  if (config) return std::move(*config);
  const Fault& fault = config.error();
  if (fault.where && fault.where->begin.line > 0) {
    const auto& w = *fault.where;
    return std::unexpected(frame_toml_error(text, fault.message, w.begin.line, w.begin.column,
                                            w.end.line, w.end.column));
  }
  return std::unexpected(fault.message + "\n");
}

}  // namespace kv
