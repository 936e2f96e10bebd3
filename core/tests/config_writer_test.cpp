// The written settings layout, byte for byte, and that every written file reads back unchanged.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/config.hpp"

namespace kv {
namespace {

Config minimal() {
  Config c;
  c.broker.base_url = "https://demo.example";
  return c;
}

// Serializes with config_to_toml. A failure is recorded with its error text and yields an empty
// string, so the test goes on and the later text comparison fails as well.
std::string written(const Config& c) {
  auto text = config_to_toml(c);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text.value_or("");
}

// The written file must read back to the same Config, less the login.
void expect_round_trip(Config c) {
  // The Config is taken by value, so clearing the login below leaves the caller's copy untouched.
  std::string text = written(c);
  auto back = config_from_toml_text(text);
  ASSERT_TRUE(back.has_value()) << text << "\n" << (back ? "" : back.error());
  // The writer emits no username or password keys: EveryOptionalKeyAndNoLogin sets both and its
  // expected text has neither. The expected value therefore drops them before comparing with what
  // was read back.
  c.broker.username.reset();
  c.broker.password.reset();
  EXPECT_EQ(*back, c) << text;
}

TEST(ConfigWriter, AllDefaults) {
  // Unset optional keys (theme, account id, gateway_address, client_id, debug_log) produce no
  // line. The six default hotkeys come out in list order, each as its own [[hotkeys]] table.
  EXPECT_EQ(written(minimal()),
            "[broker]\n"
            "broker_type = \"dxtrade\"\n"
            "base_url = \"https://demo.example\"\n"
            "\n"
            "[account]\n"
            "allow_live = false\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 100\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+!\"\n"
            "action = \"limit_buy\"\n"
            "quantity = 1.0\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+@\"\n"
            "action = \"limit_buy\"\n"
            "quantity = 2.0\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Alt+1\"\n"
            "action = \"limit_sell\"\n"
            "quantity = 1.0\n"
            "price_offset = 0.05\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Alt+2\"\n"
            "action = \"limit_sell\"\n"
            "quantity = 2.0\n"
            "price_offset = 0.05\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+C\"\n"
            "action = \"close_half\"\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+X\"\n"
            "action = \"close_position\"\n");
  expect_round_trip(minimal());
}

// In TOML a bare key after a table header belongs to that table, so `hotkeys = []` must come
// before [broker] to stay a top-level array.
TEST(ConfigWriter, EmptyHotkeyListIsWrittenAsEmptyArrayFirst) {
  Config c = minimal();
  c.hotkeys.clear();
  EXPECT_EQ(written(c),
            "hotkeys = []\n"
            "\n"
            "[broker]\n"
            "broker_type = \"dxtrade\"\n"
            "base_url = \"https://demo.example\"\n"
            "\n"
            "[account]\n"
            "allow_live = false\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 100\n");
  // Reads back as no hotkeys, not the six defaults.
  expect_round_trip(c);
}

// The hotkey fields are key, action, quantity and price_offset. A nullopt quantity writes no
// quantity line, but a 0.0 offset is still written as `price_offset = 0.0`, so only absence marks
// an unset value.
TEST(ConfigWriter, EveryOptionalKeyAndNoLogin) {
  Config c = minimal();
  c.theme = "solarized";
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = "127.0.0.1:4002";
  c.broker.client_id = 2001;
  c.broker.username = "trader";
  c.broker.password = "hunter2";
  c.account.id = "ACC-42";
  c.account.allow_live = true;
  c.tui.refresh_ms = 250;
  c.tui.debug_log = "/tmp/kv.log";
  c.hotkeys = {{"F5", "limit_buy", 2.0, 0.0}, {"F6", "close_position", std::nullopt, -1.5}};
  EXPECT_EQ(written(c),
            "theme = \"solarized\"\n"
            "\n"
            "[broker]\n"
            "broker_type = \"ibkr\"\n"
            "base_url = \"https://demo.example\"\n"
            "gateway_address = \"127.0.0.1:4002\"\n"
            "client_id = 2001\n"
            "\n"
            "[account]\n"
            "id = \"ACC-42\"\n"
            "allow_live = true\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 250\n"
            "debug_log = \"/tmp/kv.log\"\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"F5\"\n"
            "action = \"limit_buy\"\n"
            "quantity = 2.0\n"
            "price_offset = 0.0\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"F6\"\n"
            "action = \"close_position\"\n"
            "price_offset = -1.5\n");
  expect_round_trip(c);
}

TEST(ConfigWriter, StringQuotingForms) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\kv.log", "'C:\\Users\\me\\kv.log'"},  // backslashes: literal string
      {"say \"hi\"", "'say \"hi\"'"},
      {"tab\there", "\"tab\there\""},  // a tab is fine in a basic string
      {"it's \"both\"", "\"it's \\\"both\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"bell\x07 del\x7f cr\r", "\"bell\\u0007 del\\u007F cr\\r\""},
      {"O'Brien", "\"O'Brien\""},
      {"\u00fcnic\u00f6de", "\"\u00fcnic\u00f6de\""},
      {"", "\"\""},
  };
  // Each case starts from minimal() and checks only the debug_log line, then reads the whole file
  // back.
  for (const auto& c : cases) {
    Config config = minimal();
    config.tui.debug_log = c.text;
    std::string text = written(config);
    EXPECT_NE(text.find(std::string("debug_log = ") + c.written + "\n"), std::string::npos)
        << c.text << "\n"
        << text;
    expect_round_trip(config);
  }
}

TEST(ConfigWriter, FloatForms) {
  struct Case {
    double value;
    const char* written;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {0.05, "0.05"},
      {-2.5, "-2.5"},
      {1e16, "10000000000000000.0"},
      {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e22, "10000000000000000000000.0"},
      // Plain digits this long would not read back: the reader refuses numbers of more than
      // about 120 characters.
      {1e300, "1.0e+300"},
      {-1.5e-300, "-1.5e-300"},
      {5e-324, "5.0e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  // The price offset takes any finite number (a quantity only those above 0 and below 2^53).
  for (const auto& c : cases) {
    Config config = minimal();
    // The value goes in as price_offset with no quantity, because only the offset accepts every
    // finite value tested here, negatives and 5e-324 included.
    config.hotkeys = {{"k", "a", std::nullopt, c.value}};
    std::string text = written(config);
    EXPECT_NE(text.find(std::string("price_offset = ") + c.written + "\n"), std::string::npos)
        << text;
    expect_round_trip(config);
  }
  // Written as TOML spells them, and refused when read back: no order may carry them.
  Config inf = minimal();
  // -INFINITY is the quantity and NAN the offset, so both special spellings appear in one file.
  inf.hotkeys = {{"k", "a", -INFINITY, NAN}};
  std::string text = written(inf);
  EXPECT_NE(text.find("quantity = -inf\nprice_offset = nan\n"), std::string::npos) << text;
  auto back = config_from_toml_text(text);
  ASSERT_FALSE(back.has_value());
  // Only the tail of the error is checked, so text placed before it does not matter; the quantity
  // is the value reported.
  EXPECT_TRUE(back.error().ends_with(
      "invalid value: floating point `-inf`, expected a finite f64 above 0 and below 2^53\n"))
      << back.error();
}

// Reading normalizes the file. The table-form broker_type becomes "ibkr", integer 3 becomes 3.0,
// the comment, the unknown key and the username are dropped, and missing sections get their
// defaults. The one given hotkey replaces all six defaults.
TEST(ConfigWriter, ReadWriteReadKeepsEverything) {
  // A file in another order, with comments, skipped keys and the table form of broker_type.
  const char* original = R"(# my settings
[[hotkeys]]
action = "limit_buy"
key = "Ctrl+b"
quantity = 3
[tui]
debug_log = 'C:\tmp\log.txt'
unknown = 1
[broker]
client_id = -5
broker_type = { ibkr = {} }
base_url = "http://x"
username = "u"
)";
  auto first = config_from_toml_text(original);
  ASSERT_TRUE(first.has_value()) << first.error();
  std::string text = written(*first);
  // debug_log contains backslashes and no quote, so it is written back as a literal string,
  // unchanged from the input.
  EXPECT_EQ(text,
            "[broker]\n"
            "broker_type = \"ibkr\"\n"
            "base_url = \"http://x\"\n"
            "client_id = -5\n"
            "\n"
            "[account]\n"
            "allow_live = false\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 100\n"
            "debug_log = 'C:\\tmp\\log.txt'\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Ctrl+b\"\n"
            "action = \"limit_buy\"\n"
            "quantity = 3.0\n");
  expect_round_trip(*first);
}

TEST(ConfigWriter, RefreshBeyondTomlIntegerIsRefused) {
  Config c = minimal();
  // TOML integers are signed 64-bit, so 2^63−1 is the largest refresh_ms that can be written and
  // read back.
  c.tui.refresh_ms = 9223372036854775807ull;
  expect_round_trip(c);
  // 2^63 would need a wider integer, so config_to_toml returns an error instead of writing a
  // number.
  c.tui.refresh_ms = 9223372036854775808ull;
  EXPECT_FALSE(config_to_toml(c).has_value());
}

}  // namespace
}  // namespace kv
