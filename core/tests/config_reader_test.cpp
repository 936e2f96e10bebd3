// Reading settings texts: accepted forms with their defaults, and the exact refusal texts.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "config/config.hpp"

namespace kv {
namespace {

// On refusal, this prints the text together with the refusal and returns a default Config, so the
// test continues and its later checks report what differs.
Config read_ok(const std::string& text) {
  auto config = config_from_toml_text(text);
  EXPECT_TRUE(config.has_value()) << text << "\n--- refused with ---\n"
                                  << (config ? "" : config.error());
  return config.value_or(Config{});
}

// Returns an empty string when the text was wrongly accepted. RefusalTable catches that with its
// non-empty check.
std::string refusal(const std::string& text) {
  auto config = config_from_toml_text(text);
  EXPECT_FALSE(config.has_value()) << text;
  return config ? std::string() : config.error();
}

// base_url is the only required key. Every other field takes its default, including the six
// hotkeys in this order.
TEST(ConfigReader, OnlyBaseUrlGivesEveryDefault) {
  Config c = read_ok("[broker]\nbase_url = \"https://demo.example\"\n");
  EXPECT_EQ(c.broker.broker_type, BrokerType::Dxtrade);
  EXPECT_EQ(c.broker.base_url, "https://demo.example");
  EXPECT_FALSE(c.broker.gateway_address);
  EXPECT_FALSE(c.broker.client_id);
  EXPECT_FALSE(c.broker.username);
  EXPECT_FALSE(c.broker.password);
  EXPECT_FALSE(c.account.id);
  EXPECT_FALSE(c.account.allow_live);
  EXPECT_EQ(c.tui.refresh_ms, 100u);
  EXPECT_FALSE(c.tui.debug_log);
  EXPECT_FALSE(c.theme);

  std::vector<HotkeyBinding> expected{
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(c.hotkeys, expected);
}

// The literal single-quoted string keeps its backslashes, while the basic string unescapes \". An
// empty base_url is accepted, because present-but-empty is not missing. A negative client_id and a
// refresh_ms of 0 are also accepted.
TEST(ConfigReader, EveryKeyIsRead) {
  Config c = read_ok(R"(theme = "dark"
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "10.0.0.5:7497"
client_id = -7
username = "trader"
password = "p\"w"
[account]
id = "ACC-1"
allow_live = true
[tui]
refresh_ms = 0
debug_log = 'C:\logs\kv.log'
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 2
price_offset = -0.25
)");
  EXPECT_EQ(c.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(c.broker.base_url, "");
  EXPECT_EQ(c.broker.gateway_address, "10.0.0.5:7497");
  EXPECT_EQ(c.broker.client_id, -7);
  EXPECT_EQ(c.broker.username, "trader");
  EXPECT_EQ(c.broker.password, "p\"w");
  EXPECT_EQ(c.account.id, "ACC-1");
  EXPECT_TRUE(c.account.allow_live);
  EXPECT_EQ(c.tui.refresh_ms, 0u);
  EXPECT_EQ(c.tui.debug_log, "C:\\logs\\kv.log");
  ASSERT_EQ(c.hotkeys.size(), 1u);
  // The integer quantity 2 is read as the double 2.0.
  EXPECT_EQ(c.hotkeys[0], (HotkeyBinding{"F1", "limit_buy", 2.0, -0.25}));
  EXPECT_EQ(c.theme, "dark");
}

TEST(ConfigReader, HotkeyListForms) {
  // An explicit empty list replaces the six default hotkeys rather than falling back to them.
  EXPECT_TRUE(read_ok("hotkeys = []\n[broker]\nbase_url = \"u\"\n").hotkeys.empty());

  // The positional form reads key, action and quantity in order. The missing fourth element leaves
  // price_offset empty.
  auto inline_forms = read_ok(
      "hotkeys = [{ key = \"a\", action = \"close_half\" }, [\"b\", \"limit_sell\", 3]]\n"
      "[broker]\nbase_url = \"u\"\n");
  std::vector<HotkeyBinding> expected{{"a", "close_half", std::nullopt, std::nullopt},
                                      {"b", "limit_sell", 3.0, std::nullopt}};
  EXPECT_EQ(inline_forms.hotkeys, expected);
}

TEST(ConfigReader, SectionsInArrayAndDottedForms) {
  // Sections can also be positional arrays. For broker the order is broker_type, base_url,
  // gateway_address, client_id, username, password, and the seventh element is ignored. An empty
  // account array gives the default account.
  Config c = read_ok(
      "tui = [250]\naccount = []\nbroker = [\"ibkr\", \"u\", \"gw:1\", 5, \"n\", \"p\", "
      "\"extra\"]\n");
  EXPECT_EQ(c.tui.refresh_ms, 250u);
  EXPECT_FALSE(c.tui.debug_log);
  EXPECT_EQ(c.account, AccountConfig{});
  EXPECT_EQ(c.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(c.broker.client_id, 5);
  EXPECT_EQ(c.broker.password, "p");

  // Dotted keys at top level fill the same tables that section headers do.
  Config dotted = read_ok("broker.base_url = \"u\"\ntui.refresh_ms = 7\n");
  EXPECT_EQ(dotted.broker.base_url, "u");
  EXPECT_EQ(dotted.tui.refresh_ms, 7u);
}

TEST(ConfigReader, BrokerTypeTableForms) {
  // A one-entry table picks the broker type by its key. The entry's value must be an empty table
  // or an empty array.
  for (const char* value : {"{ ibkr = {} }", "{ ibkr = [] }"}) {
    Config c = read_ok(std::string("[broker]\nbase_url = \"u\"\nbroker_type = ") + value + "\n");
    EXPECT_EQ(c.broker.broker_type, BrokerType::Ibkr) << value;
  }
  Config header = read_ok("[broker]\nbase_url = \"u\"\n[broker.broker_type]\ndxtrade = {}\n");
  EXPECT_EQ(header.broker.broker_type, BrokerType::Dxtrade);
}

// Unknown keys at top level, unknown tables and unknown keys inside known tables are all ignored.
// The count of 6 shows the default hotkeys still apply.
TEST(ConfigReader, UnknownKeysAndTablesAreSkipped) {
  Config c = read_ok(
      "colour = 3\n[broker]\nbase_url = \"u\"\nextra = [1, {}]\n[plugins.x]\ny = true\n"
      "[tui]\nrefresh_ms = 5\nfoo = \"bar\"\n");
  EXPECT_EQ(c.tui.refresh_ms, 5u);
  EXPECT_EQ(c.hotkeys.size(), 6u);
}

// Each refusal: the text, where the frame points (line 0: no place), and the message line.
struct RefusalCase {
  const char* name;
  const char* text;
  int line;
  int column;
  const char* message;
};

const RefusalCase kRefusals[] = {
    {"empty text", "", 0, 0, "missing field `broker`"},
    {"no broker table", "theme = \"x\"\n[tui]\nrefresh_ms = 5\n", 0, 0, "missing field `broker`"},
    {"base_url missing",
     "[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"g\"\nclient_id = 1\n", 1, 1,
     "missing field `base_url`"},
    {"base_url in capitals", "[broker]\nBASE_URL = \"u\"\n", 1, 1, "missing field `base_url`"},
    {"hotkey without key", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\naction = \"a\"\n", 3, 1,
     "missing field `key`"},
    {"hotkey with neither", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nquantity = 1\n", 3, 1,
     "missing field `key`"},
    {"hotkey without action", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\n", 3, 1,
     "missing field `action`"},
    {"broker_type in capitals", "[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n", 3, 15,
     "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
    {"broker_type integer", "[broker]\nbase_url = \"u\"\nbroker_type = 1\n", 3, 15,
     "wanted string or table"},
    {"broker_type array", "[broker]\nbase_url = \"u\"\nbroker_type = [\"ibkr\"]\n", 3, 15,
     "wanted string or table"},
    {"broker_type empty table", "[broker]\nbase_url = \"u\"\nbroker_type = {}\n", 3, 15,
     "wanted exactly 1 element, found 0 elements"},
    {"broker_type two entries",
     "[broker]\nbase_url = \"u\"\nbroker_type = {ibkr = {}, dxtrade = {}}\n", 3, 15,
     "wanted exactly 1 element, more than 1 element"},
    {"broker_type table unknown name", "[broker]\nbase_url = \"u\"\nbroker_type = {IBKR = {}}\n", 3,
     15, "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
    {"broker_type non-empty table", "[broker]\nbase_url = \"u\"\nbroker_type = {ibkr = {a = 1}}\n",
     3, 23, "expected empty table"},
    {"broker_type non-empty array", "[broker]\nbase_url = \"u\"\nbroker_type = {ibkr = [1]}\n", 3,
     23, "expected empty array"},
    {"broker_type scalar value", "[broker]\nbase_url = \"u\"\nbroker_type = {ibkr = 1}\n", 3, 23,
     "expected table, found integer"},
    {"refresh_ms negative", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n", 4, 14,
     "invalid value: integer `-1`, expected u64"},
    {"refresh_ms float", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 1.5\n", 4, 14,
     "invalid type: floating point `1.5`, expected u64"},
    {"client_id above i32", "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n", 3, 13,
     "invalid value: integer `2147483648`, expected i32"},
    {"client_id below i32", "[broker]\nbase_url = \"u\"\nclient_id = -2147483649\n", 3, 13,
     "invalid value: integer `-2147483649`, expected i32"},
    {"client_id text", "[broker]\nbase_url = \"u\"\nclient_id = \"7\"\n", 3, 13,
     "invalid type: string \"7\", expected i32"},
    {"quantity text",
     "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"a\"\nquantity = \"2\"\n", 6,
     12, "invalid type: string \"2\", expected f64"},
    {"allow_live text", "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n", 4, 14,
     "invalid type: string \"yes\", expected a boolean"},
    {"base_url integer", "[broker]\nbase_url = 5\n", 2, 12,
     "invalid type: integer `5`, expected a string"},
    {"theme boolean", "theme = false\n[broker]\nbase_url = \"u\"\n", 1, 9,
     "invalid type: boolean `false`, expected a string"},
    {"id array", "[broker]\nbase_url = \"u\"\n[account]\nid = [1]\n", 4, 6,
     "invalid type: sequence, expected a string"},
    {"tui integer", "tui = 5\n[broker]\nbase_url = \"u\"\n", 1, 7,
     "invalid type: integer `5`, expected struct TuiConfig"},
    {"hotkeys table", "[hotkeys]\n[broker]\nbase_url = \"u\"\n", 1, 1,
     "invalid type: map, expected a sequence"},
    {"hotkey element text", "hotkeys = [\"F1\"]\n[broker]\nbase_url = \"u\"\n", 1, 12,
     "invalid type: string \"F1\", expected struct HotkeyBinding"},
    {"broker empty array", "broker = []\n", 1, 10,
     "invalid length 1, expected struct BrokerConfig with 6 elements"},
    {"hotkey array of key alone", "hotkeys = [[\"F1\"]]\n[broker]\nbase_url = \"u\"\n", 1, 12,
     "invalid length 1, expected struct HotkeyBinding with 4 elements"},
    {"escaped string in message", "[broker]\nbase_url = \"u\"\nbroker_type = \"a\\\"b\\\\c\\td\"\n",
     3, 15, "unknown variant `a\"b\\c\td`, expected `dxtrade` or `ibkr`"},
    {"control characters described with escapes",
     "[broker]\nbase_url = \"a\\\"\\u0001\\n\"\nclient_id = \"a\\\"\\u0001\\n\"\n", 3, 13,
     "invalid type: string \"a\\\"\\u{1}\\n\", expected i32"},
    {"duplicate key", "[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n", 3, 12,
     "duplicate key `base_url`"},
    {"duplicate table", "[broker]\nbase_url = \"u\"\n[broker]\n", 3, 1, "duplicate key `broker`"},
    {"duplicate quoted key", "[broker]\nbase_url = \"u\"\n\"base_url\" = \"v\"\n", 3, 14,
     "duplicate key `base_url`"},
    {"duplicate dotted key with a quoted part", "a.\"b.c\" = 1\na . \"b\\u002ec\" = 2\n", 2, 18,
     "duplicate key `b.c`"},
    {"duplicate literal key", "'x y' = 1\n'x y' = 2\n", 2, 9, "duplicate key `x y`"},
    {"duplicate key in an inline table",
     "[broker]\nbase_url = \"u\"\nbroker_type = {ibkr = {}, 'ibkr' = {}}\n", 3, 36,
     "duplicate key `ibkr`"},
    {"duplicate array of tables", "hotkeys = []\n[[hotkeys]]\n", 2, 1, "duplicate key `hotkeys`"},
    // Document order decides which fault is reported.
    {"first fault wins: tui before broker", "[tui]\nrefresh_ms = -1\n[broker]\nbase_url = 1\n", 2,
     14, "invalid value: integer `-1`, expected u64"},
    {"first fault wins: broker before tui", "[broker]\nbase_url = 1\n[tui]\nrefresh_ms = -1\n", 2,
     12, "invalid type: integer `1`, expected a string"},
    {"missing field reported when its table ends",
     "[broker]\nclient_id = 1\n[tui]\nrefresh_ms = -1\n", 1, 1, "missing field `base_url`"},
    {"later table's fault before earlier missing field",
     "[tui]\nrefresh_ms = \"x\"\n[broker]\nclient_id = 1\n", 2, 14,
     "invalid type: string \"x\", expected u64"},
    {"within a table: entry order",
     "[broker]\nclient_id = 99999999999\nbroker_type = 3\nbase_url = \"u\"\n", 2, 13,
     "invalid value: integer `99999999999`, expected i32"},
    {"within a table: entry order reversed",
     "[broker]\nbroker_type = 3\nclient_id = 99999999999\nbase_url = \"u\"\n", 2, 15,
     "wanted string or table"},
};

TEST(ConfigReader, RefusalTable) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    std::string text = refusal(c.text);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    // The search starts at size() - 2 so that the trailing newline is not taken as the start of
    // the last line.
    auto last_start = text.rfind('\n', text.size() - 2);
    std::string last_line = text.substr(last_start == std::string::npos ? 0 : last_start + 1);
    EXPECT_EQ(last_line, std::string(c.message) + "\n") << text;
    // Faults with no place, such as a missing broker table, are the message line alone, with no
    // frame.
    if (c.line == 0) {
      EXPECT_EQ(text, std::string(c.message) + "\n");
    } else {
      std::string head = "TOML parse error at line " + std::to_string(c.line) + ", column " +
                         std::to_string(c.column) + "\n";
      EXPECT_EQ(text.substr(0, head.size()), head) << text;
    }
  }
}

// A hotkey's quantity and price offset reach the order as they are read: the reader refuses a
// number no order may carry, framed at its line, and keeps every number a trader can mean.
TEST(ConfigReader, HotkeyNumbersAnOrderCannotCarryAreRefused) {
  const std::string head = "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"a\"\n";
  // The upper bound is 2^53, that is 9007199254740992: above it, not every integer has an exact
  // double, so that value and the next one are refused while 9007199254740991 is kept. -0.0 and 0
  // fail the "above 0" rule.
  constexpr const char* kQuantity = "a finite f64 above 0 and below 2^53";
  constexpr const char* kOffset = "a finite f64";
  struct Case {
    const char* key;
    const char* value;
    const char* described;
    const char* expected;
  };
  const Case refused[] = {
      {"quantity", "nan", "floating point `NaN`", kQuantity},
      {"quantity", "-nan", "floating point `NaN`", kQuantity},
      {"quantity", "inf", "floating point `inf`", kQuantity},
      {"quantity", "-inf", "floating point `-inf`", kQuantity},
      {"quantity", "0", "integer `0`", kQuantity},
      {"quantity", "-0.0", "floating point `-0.0`", kQuantity},
      {"quantity", "-5", "integer `-5`", kQuantity},
      {"quantity", "1e20", "floating point `100000000000000000000.0`", kQuantity},
      {"quantity", "9007199254740992", "integer `9007199254740992`", kQuantity},
      {"quantity", "9007199254740993", "integer `9007199254740993`", kQuantity},
      {"price_offset", "nan", "floating point `NaN`", kOffset},
      {"price_offset", "inf", "floating point `inf`", kOffset},
      {"price_offset", "-inf", "floating point `-inf`", kOffset},
  };
  for (const Case& c : refused) {
    const std::string line = std::string(c.key) + " = " + c.value;
    SCOPED_TRACE(line);
    // The value starts after the key and the three characters " = ". For example, "quantity" has 8
    // characters, so the value is at column 12.
    const std::string column = std::to_string(std::string(c.key).size() + 4);
    // Builds the whole expected frame. There is one caret per character of the value as written,
    // so "1e20" gets 4 carets, while the message quotes the value as read.
    EXPECT_EQ(refusal(head + line + "\n"),
              "TOML parse error at line 6, column " + column + "\n  |\n6 | " + line + "\n  |" +
                  std::string(std::stoul(column), ' ') + std::string(std::strlen(c.value), '^') +
                  "\ninvalid value: " + c.described + ", expected " + c.expected + "\n");
  }
  // The same refusal in an inline binding and after a good one.
  EXPECT_TRUE(refusal("hotkeys = [[\"k\", \"a\", 1], [\"j\", \"a\", 2, nan]]\n[broker]\nbase_url = "
                      "\"u\"\n")
                  .ends_with("invalid value: floating point `NaN`, expected a finite f64\n"));

  struct Kept {
    const char* text;
    std::optional<double> quantity, price_offset;
  };
  // Zero and negative offsets are kept, and so are fractional quantities. Only non-finite offsets
  // are refused.
  const Kept kept[] = {
      {"quantity = 1", 1.0, std::nullopt},
      {"quantity = 0.5", 0.5, std::nullopt},
      {"quantity = 9007199254740991", 9007199254740991.0, std::nullopt},
      {"price_offset = 0.05", std::nullopt, 0.05},
      {"price_offset = -0.3", std::nullopt, -0.3},
      {"price_offset = 0", std::nullopt, 0.0},
      {"quantity = 2\nprice_offset = -1e3", 2.0, -1000.0},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.text);
    Config c = read_ok(head + k.text + "\n");
    ASSERT_EQ(c.hotkeys.size(), 1u);
    EXPECT_EQ(c.hotkeys[0], (HotkeyBinding{"k", "a", k.quantity, k.price_offset}));
  }
}

TEST(ConfigReader, FrameLayout) {
  // The frame has a header, an empty gutter line, the quoted line and a caret line. The carets
  // cover the whole value, quotes included, so "IBKR" gets six carets.
  EXPECT_EQ(refusal("[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n"),
            "TOML parse error at line 3, column 15\n"
            "  |\n"
            "3 | broker_type = \"IBKR\"\n"
            "  |               ^^^^^^\n"
            "unknown variant `IBKR`, expected `dxtrade` or `ibkr`\n");

  // Two-digit line number: gutter widens; columns count characters, not bytes; CRLF is not shown.
  std::string text = "[broker]\r\nbase_url = \"u\"\r\n";
  for (int i = 0; i < 8; ++i) text += "# filler\r\n";
  text += "gateway_address = \"\u00e9\"\r\nclient_id = \"\u00e9\u00e9\"\r\n";
  EXPECT_EQ(refusal(text),
            "TOML parse error at line 12, column 13\n"
            "   |\n"
            "12 | client_id = \"\u00e9\u00e9\"\n"
            "   |             ^^^^\n"
            "invalid type: string \"\u00e9\u00e9\", expected i32\n");

  // A value spanning lines is underlined to the end of its first line.
  EXPECT_EQ(refusal("[broker]\nbase_url = [\n  1,\n]\n"),
            "TOML parse error at line 2, column 12\n"
            "  |\n"
            "2 | base_url = [\n"
            "  |            ^\n"
            "invalid type: sequence, expected a string\n");
}

TEST(ConfigReader, SyntaxErrorsAreFramedWithTheReadersMessage) {
  // The reader's own syntax message may vary, so only the frame's position prefix, the quoted line
  // and a caret are checked.
  std::string text = refusal("[broker]\nbase_url = \n");
  EXPECT_EQ(text.rfind("TOML parse error at line 2, column ", 0), 0u) << text;
  EXPECT_NE(text.find("2 | base_url = \n"), std::string::npos) << text;
  EXPECT_NE(text.find('^'), std::string::npos) << text;

  // A key of a hundred thousand parts would overflow the parser's stack; it is refused instead.
  std::string deep = "[broker]\nbase_url = \"u\"\n";
  for (int i = 0; i < 100000; ++i) deep += "k.";
  deep += "k = 1\n";
  std::string deep_text = refusal(deep);
  // Each "k." takes two columns, so the 1025th dot, the first one over the limit, is at column 2 ×
  // 1025 = 2050.
  EXPECT_EQ(deep_text.rfind("TOML parse error at line 3, column 2050\n", 0), 0u)
      << deep_text.substr(0, 200);
  EXPECT_NE(deep_text.find("keys nest too deeply: more than 1024 dots on one line\n"),
            std::string::npos);
  // Nesting far beyond the reader's limit, under a password, is refused and hidden promptly.
  const std::string nested =
      "password = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  std::string nested_text = refusal(nested);
  // The quoted line shows one star for each of the 200000 brackets, so the value is hidden even
  // when it is refused for nesting.
  EXPECT_NE(nested_text.find("1 | password = " + std::string(200000, '*') + "\n"),
            std::string::npos);
  // Dots inside strings and comments do not count.
  std::string dotted_values = "[broker]\nbase_url = \"" + std::string(5000, '.') + "\" # " +
                              std::string(5000, '.') + "\ntheme_x = '" + std::string(5000, '.') +
                              "'\n";
  EXPECT_EQ(read_ok(dotted_values).broker.base_url, std::string(5000, '.'));

  // Bad UTF-8 and stray NULs are refused, not crashed on.
  for (std::string bad : {std::string("[broker]\nbase_url = \"\xff\"\n"),
                          std::string("[broker]\nbase_url = \"a\0b\"\n", 24)}) {
    EXPECT_FALSE(config_from_toml_text(bad).has_value());
  }
}

// The password's value is replaced by one star per character as written, quotes included, so the
// carets still line up. Where the message would quote the value, it shows a fixed "***" instead,
// whatever the length. For example, 123456 becomes six stars in the line and "***" in the message.
TEST(ConfigReader, RefusalsNeverShowThePassword) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"syntax error inside the password",
       "[broker]\nbase_url = \"u\"\npassword = \"C:\\q h\u00fcnter2\"\n",
       "TOML parse error at line 3, column 16\n"
       "  |\n"
       "3 | password = **************\n"
       "  |                ^\n"
       "Error while parsing string: unknown escape sequence '**'\n"},
      {"password of the wrong type", "[broker]\nbase_url = \"u\"\npassword = 123456\n",
       "TOML parse error at line 3, column 12\n"
       "  |\n"
       "3 | password = ******\n"
       "  |            ^^^^^^\n"
       "invalid type: integer `***`, expected a string\n"},
      {"dotted key", "broker.base_url = \"u\"\nbroker.password = true\n",
       "TOML parse error at line 2, column 19\n"
       "  |\n"
       "2 | broker.password = ****\n"
       "  |                   ^^^^\n"
       "invalid type: boolean `***`, expected a string\n"},
      {"the reader quotes what it saw", "[broker]\nbase_url = \"u\"\npassword = 'hunter2' x2\n",
       "TOML parse error at line 3, column 22\n"
       "  |\n"
       "3 | password = ************\n"
       "  |                      ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw '*'\n"},
      {"the reader quotes the value",
       "[broker]\nbase_url = \"u\"\npassword = 99999999999999999999\n",
       "TOML parse error at line 3, column 32\n"
       "  |\n"
       "3 | password = ********************\n"
       "  |                                ^\n"
       "Error while parsing decimal integer: '********************' is not representable in 64 "
       "bits\n"},
      {"inline table", "broker = { base_url = 5, password = \"hunter2\" }\n",
       "TOML parse error at line 1, column 23\n"
       "  |\n"
       "1 | broker = { base_url = 5, password = ********* }\n"
       "  |                       ^\n"
       "invalid type: integer `5`, expected a string\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.text), c.expected);
  }
  // Other keys keep their value in the frame and the message.
  EXPECT_NE(refusal("[broker]\nbase_url = \"u\"\npassword = \"p\"\nusername = 42\n")
                .find("username = 42\n"),
            std::string::npos);
}

// Whatever form the quoted line has, every password on it is hidden one star per character (so
// the carets still point at the fault), and no piece of it reaches the message.
TEST(ConfigReader, PasswordsAreHiddenInEveryFormOfTheQuotedLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // the quoted line as the frame shows it
  };
  const Case cases[] = {
      {"inline table, password after the fault",
       "broker = { base_url = 5, password = \"hunter2\" }\n",
       "1 | broker = { base_url = 5, password = ********* }"},
      {"inline table, password before the fault",
       "broker = { password = \"hunter2\", base_url = 5 }\n",
       "1 | broker = { password = *********, base_url = 5 }"},
      {"array form: the sixth element",
       "broker = [\"dxtrade\", 5, \"gw\", 1, \"user\", \"hunter2\"]\n",
       "1 | broker = [\"dxtrade\", 5, \"gw\", 1, \"user\", *********]"},
      {"array form beginning with an inline table",
       "broker = [{ ibkr = {} }, 5, \"gw\", 1, \"u\", 'hunter2', \"extra\"]\n",
       "1 | broker = [{ ibkr = {} }, 5, \"gw\", 1, \"u\", *********, \"extra\"]"},
      {"array form over several lines",
       "broker = [\n  \"dxtrade\",\n  \"u\",\n  \"gw\",\n  1,\n  \"user\",\n  \"hunter2\" x\n]\n",
       "7 |   ********* *"},
      {"dotted key with a syntax error after the value",
       "broker.base_url = \"u\"\nbroker.password = \"hunter2\" x # hunter2\n",
       "2 | broker.password = *********************"},
      {"quoted keys", "broker = { \"pass\\u0077ord\" = \"hunter2\", base_url = 5 }\n",
       "1 | broker = { \"pass\\u0077ord\" = *********, base_url = 5 }"},
      {"literal quoted key", "broker = { 'password' = 'hunter2', base_url = 5 }\n",
       "1 | broker = { 'password' = *********, base_url = 5 }"},
      {"array of inline tables, several on one line",
       "broker = { base_url = \"u\" }\nhotkeys = [{ key = 1, password = \"hunter2\" }, "
       "{ Old_Password = \"hunter2\" }]\n",
       "2 | hotkeys = [{ key = 1, password = ********* }, { Old_Password = ********* }]"},
      {"twice in one inline table",
       "broker = { base_url = \"u\", password = \"hunter2\", password = \"hunter2\" }\n",
       "1 | broker = { base_url = \"u\", password = *********, password = ********* }"},
      {"non-ASCII characters, one star each",
       "broker = { password = \"h\u00fcnter2\u00e9\", client_id = \"\u00e9\" }\n",
       "1 | broker = { password = **********, client_id = \"\u00e9\" }"},
      {"second line of a multi-line string",
       "[broker]\nbase_url = \"u\"\npassword = \"\"\"\nhunter2\\q\"\"\"\n", "4 | ************"},
      {"a password key without '='", "[broker]\nbase_url = \"u\"\npassword \"hunter2\"\n",
       "3 | password *********"},
      {"a value that is no TOML value", "[broker]\nbase_url = \"u\"\npassword = hunter2\n",
       "3 | password = *******"},
      {"a broken value", "[broker]\nbase_url = \"u\"\npassword = hunter\n",
       "3 | password = ******"},
      {"nested arrays", "broker = { base_url = 5, password = [['hunter2'], [\"hunter2\"]] }\n",
       "1 | broker = { base_url = 5, password = ************************** }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = refusal(c.text);
    EXPECT_NE(text.find("\n" + c.shown + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
    // A non-ASCII character counts as one star. Its bytes must not survive anywhere in the text.
    EXPECT_EQ(text.find("\u00fc"), std::string::npos) << text;
  }
}

// A token the reader refuses before the password must not stop the hiding: every value after a
// password key on the quoted line is hidden, and a comment after it.
TEST(ConfigReader, PasswordsAreHiddenAfterAnEarlierFaultOnTheLine) {
  // A line the reader refused early is still scanned for password keys after the fault. Everything
  // after such a key is starred, bare words and comments included. For example, "# " followed by
  // the seven-character sample becomes nine stars.
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"a key after a table header", "[broker] password = \"hunter2\"\n",
       "1 | [broker] password = *********"},
      {"a second key after a value",
       "[broker]\nbase_url = \"https://x.example\" password = \"hunter2\"\n",
       "2 | base_url = \"https://x.example\" password = *********"},
      {"a comma after a top-level value",
       "[broker]\nbase_url = \"https://x.example\", password = \"hunter2\"\n",
       "2 | base_url = \"https://x.example\", password = *********"},
      {"a broken inline table before it",
       "broker = { base_url = {\"u\", password = \"hunter2\" }\n",
       "1 | broker = { base_url = {\"u\", password = ********* }"},
      {"a comment after it inside an inline table",
       "broker = { base_url = \"u\", password = \"hunter2\" # hunter2\n}\n",
       "1 | broker = { base_url = \"u\", password = ********* *********"},
      {"a password table header", "[broker.password] = \"hunter2\"\n",
       "1 | [broker.password] = *********"},
      {"a password array-of-tables header", "[[x.Password]] hunter2 # hunter2\n",
       "1 | [[x.Password]] ******* *********"},
      {"an escaped key after a fault", "[broker] \"pass\\u0077ord\" = 'hunter2'\n",
       "1 | [broker] \"pass\\u0077ord\" = *********"},
      {"inside a string the reader never closed",
       "[broker]\nbase_url = 'u password = \"hunter2\"\n",
       "2 | base_url = 'u password = *********"},
      {"a key without '=' after a fault", "[broker]\nbase_url = 1 password \"hunter2\" x\n",
       "2 | base_url = 1 password ***********"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = refusal(c.text);
    EXPECT_NE(text.find("\n" + c.shown + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
  }
  // A multi-line string left open swallows the password's line into another setting, whose
  // refusal would quote it.
  const std::pair<std::string, std::string> swallowed[] = {
      {"[broker]\nbase_url = \"u\"\nclient_id = \"\"\"\npassword = \"hunter2\"\n\"\"\"\n",
       "invalid type: string \"***\", expected i32\n"},
      {"[broker]\nbase_url = \"u\"\nbroker_type = '''\nPassword = 'hunter2'\n'''\n",
       "unknown variant `***`, expected `dxtrade` or `ibkr`\n"},
      // The password key spelled with an escape, left as written in a literal string.
      {"[broker]\nbase_url = \"u\"\nclient_id = '''\n\"pass\\u0077ord\" = \"hunter2\"\n'''\n",
       "invalid type: string \"***\", expected i32\n"},
      // The array form, whose password is its sixth element.
      {"tui = '''\nbroker = [\"dxtrade\", \"https://u\", \"\", 0, \"me\", \"hunter2\"]\n'''\n",
       "invalid type: string \"***\", expected struct TuiConfig\n"},
  };
  for (const auto& [text, message] : swallowed) {
    const std::string refused = refusal(text);
    EXPECT_TRUE(refused.ends_with(message)) << refused;
    EXPECT_EQ(refused.find("hunter"), std::string::npos) << refused;
  }
  // Other texts are still quoted.
  EXPECT_TRUE(refusal("[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n")
                  .ends_with("unknown variant `IBKR`, expected `dxtrade` or `ibkr`\n"));
}

}  // namespace
}  // namespace kv
