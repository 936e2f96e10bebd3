// The Configuration popup's keys and its save without the credential store: field moves by
// broker type, the typing rules, the checks, and an IBKR save into a temporary settings folder.

#include "popup_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "debug_log.hpp"
#include "popup_keys_testlib.hpp"
#include "process_testlib.hpp"
#include "run_app.hpp"

namespace kv {
namespace {

using test::press;
using test::press_char;
using test::RecordingBroker;
using test::type_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ui::KeyCode;
using ui::Modifiers;

class ConfigPopup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir();
    setenv("APPDATA", dir_.c_str(), 1);
    // With no broker set, a save reports the plain "Config saved" without asking for a reconnect.
    app_.broker.reset();
    app_.config.hotkeys.clear();
    app_.mode = Mode::Configuration;
  }

  // The popup on an IBKR form that saves without touching the credential store.
  void ibkr_form(std::string gateway, std::string client_id) {
    // A fresh form keeps values from an earlier call or case from leaking into the next one.
    app_.config_form = ConfigForm{};
    app_.config_form.broker_type = FormBrokerType::Ibkr;
    app_.config_form.gateway = std::move(gateway);
    app_.config_form.client_id = std::move(client_id);
    app_.mode = Mode::Configuration;
  }

  std::string settings_path() const { return dir_ + "/kvtrader/config.toml"; }

  std::string dir_;
  std::shared_ptr<RecordingBroker> broker_ = std::make_shared<RecordingBroker>();
  App app_ = test::connected_app(broker_);
};

TEST_F(ConfigPopup, TabFollowsTheFieldsOfTheChosenBroker) {
  // Shift+Tab comes as Tab with Shift or as the back-tab key terminals send for it (decoded with
  // Shift; it moves back without it too).
  struct Case {
    FormBrokerType type;
    KeyCode code;
    Modifiers mods;
    std::vector<int> visited;
  };
  // Field numbers, as the other tests use them, are: 0 broker type, 1 URL, 2 user, 3 password, 4
  // gateway, 5 client id, 6 account, 7 live toggle and 8 debug log. A DxTrade form skips 4 and 5,
  // an Ibkr form skips 1 to 3, and both wrap around through 0.
  const Case cases[] = {
      {FormBrokerType::DxTrade, KeyCode::Tab, Modifiers::None, {1, 2, 3, 6, 7, 8, 0}},
      {FormBrokerType::DxTrade, KeyCode::Tab, Modifiers::Shift, {8, 7, 6, 3, 2, 1, 0}},
      {FormBrokerType::DxTrade, KeyCode::BackTab, Modifiers::Shift, {8, 7, 6, 3, 2, 1, 0}},
      {FormBrokerType::DxTrade, KeyCode::BackTab, Modifiers::None, {8, 7, 6, 3, 2, 1, 0}},
      {FormBrokerType::Ibkr, KeyCode::Tab, Modifiers::None, {4, 5, 6, 7, 8, 0}},
      {FormBrokerType::Ibkr, KeyCode::Tab, Modifiers::Shift, {8, 7, 6, 5, 4, 0}},
      {FormBrokerType::Ibkr, KeyCode::BackTab, Modifiers::Shift, {8, 7, 6, 5, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.type) << " code " << static_cast<int>(c.code) << " mods "
                 << static_cast<int>(c.mods));
    app_.config_form = ConfigForm{};
    app_.config_form.broker_type = c.type;
    std::vector<int> visited;
    for (std::size_t i = 0; i < c.visited.size(); ++i) {
      // Setting a stale message before each key checks that every move clears it.
      app_.config_form.message = "stale";
      press(app_, c.code, c.mods);
      visited.push_back(app_.config_form.field);
      EXPECT_EQ(app_.config_form.message, "");
    }
    EXPECT_EQ(visited, c.visited);
  }
  // The fields hidden by the broker type still lead back into the cycle.
  EXPECT_EQ(next_config_field(4, FormBrokerType::DxTrade, true), 0);
  EXPECT_EQ(next_config_field(2, FormBrokerType::Ibkr, false), 3);
}

TEST_F(ConfigPopup, TypingFollowsEachFieldsRules) {
  struct Case {
    std::uint8_t field;
    std::string ConfigForm::*text;
    std::string expected;
  };
  // The typed text mixes letters, a blank, a digit, a dash, a two-byte é and a slash. Of these,
  // the client id keeps only the digit.
  const std::u32string typed = U"Ab 1-é/";
  const Case cases[] = {
      {1, &ConfigForm::url, "Ab 1-é/"},       {2, &ConfigForm::username, "Ab 1-é/"},
      {3, &ConfigForm::password, "Ab 1-é/"},  {4, &ConfigForm::gateway, "Ab 1-é/"},
      {5, &ConfigForm::client_id, "1"},       {6, &ConfigForm::account, "Ab 1-é/"},
      {8, &ConfigForm::debug_log, "Ab 1-é/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    app_.config_form = ConfigForm{};
    app_.config_form.field = c.field;
    type_text(app_, typed);
    EXPECT_EQ(app_.config_form.*c.text, c.expected);
    press(app_, KeyCode::Backspace);
    // Each expected text ends in a one-byte character, so dropping one byte matches Backspace
    // removing one character; for example, the client id's "1" becomes "".
    EXPECT_EQ(app_.config_form.*c.text, c.expected.substr(0, c.expected.size() - 1));
    EXPECT_EQ(app_.mode, Mode::Configuration);
  }
}

TEST_F(ConfigPopup, TogglesFlipWithArrowsAndSpaceAndTakeNoText) {
  app_.config_form = ConfigForm{};
  // The fresh form starts on field 0, the broker type, where a space flips DxTrade to Ibkr.
  press_char(app_, U' ');
  EXPECT_EQ(app_.config_form.broker_type, FormBrokerType::Ibkr);
  press(app_, KeyCode::Left);
  EXPECT_EQ(app_.config_form.broker_type, FormBrokerType::DxTrade);
  // Letters and Backspace leave a toggle as it was.
  type_text(app_, U"xq1");
  press(app_, KeyCode::Backspace);
  EXPECT_EQ(app_.config_form.broker_type, FormBrokerType::DxTrade);

  app_.config_form.field = 7;
  press(app_, KeyCode::Right);
  EXPECT_TRUE(app_.config_form.allow_live);
  press_char(app_, U' ');
  EXPECT_FALSE(app_.config_form.allow_live);

  // The arrows flip nothing on a text field.
  app_.config_form.field = 1;
  press(app_, KeyCode::Right);
  EXPECT_EQ(app_.config_form.broker_type, FormBrokerType::DxTrade);
  EXPECT_FALSE(app_.config_form.allow_live);
  EXPECT_EQ(app_.config_form.url, "");
  EXPECT_EQ(app_.mode, Mode::Configuration);
}

// A paste goes into a text field as typed (the client id keeps its digits) and never saves or
// closes; on a toggle it flips nothing.
TEST_F(ConfigPopup, APasteFillsTheTextFieldAndNeverSavesOrFlips) {
  struct Case {
    std::uint8_t field;
    std::string ConfigForm::*text;
    std::u32string pasted;
    std::string shown;
  };
  const Case cases[] = {
      {1, &ConfigForm::url, U"https://h.example/\r\n", "https://h.example/"},
      {3, &ConfigForm::password, U"pa ss\tword\x1b\r", "pa ssword"},
      {5, &ConfigForm::client_id, U"1 2a3\r", "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    app_.config_form = ConfigForm{};
    app_.config_form.field = c.field;
    dispatch_paste(app_, c.pasted);
    EXPECT_EQ(app_.config_form.*c.text, c.shown);
    EXPECT_EQ(app_.config_form.field, c.field);
    EXPECT_EQ(app_.mode, Mode::Configuration);
  }
  // On the toggle fields 0 and 7, a pasted blank flips nothing.
  for (std::uint8_t field : {0, 7}) {
    app_.config_form = ConfigForm{};
    app_.config_form.field = field;
    dispatch_paste(app_, U" \r ");
    EXPECT_EQ(app_.config_form.broker_type, FormBrokerType::DxTrade);
    EXPECT_FALSE(app_.config_form.allow_live);
    EXPECT_EQ(app_.mode, Mode::Configuration);
  }
  // No paste in any case wrote the settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(ConfigPopup, EscClosesWithoutSavingAnything) {
  const Config before = app_.config;
  app_.config_form.url = "https://changed.example";
  app_.config_form.account = "X";
  app_.config_form.password = "typed secret";
  press(app_, KeyCode::Esc);
  EXPECT_EQ(app_.mode, Mode::Main);
  // The typed password does not outlive the popup; the next opening reads the store again.
  EXPECT_EQ(app_.config_form.password, "");
  EXPECT_EQ(app_.config, before);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(ConfigPopup, EnterRefusesAMissingUrlOrGatewayAndChangesNothing) {
  const Config before = app_.config;
  app_.config_form = ConfigForm{};
  // A URL made only of blanks counts as missing.
  app_.config_form.url = "   ";
  app_.config_form.account = "A1";
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.config_form.message, "URL is required");

  // A gateway of a blank and a tab counts as missing. The URL is filled in so that only the
  // gateway check can fail.
  ibkr_form(" \t", "7");
  app_.config_form.url = "https://dx.example";
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.config_form.message, "Gateway address is required");

  EXPECT_EQ(app_.mode, Mode::Configuration);
  EXPECT_EQ(app_.config, before);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(ConfigPopup, IbkrSaveWritesTheDefaultSettingsFile) {
  app_.config.broker.base_url = "https://old.example";
  // The gateway and account are trimmed before they are stored.
  ibkr_form("  127.0.0.1:4002 ", "2001");
  app_.config_form.account = " DU123 ";
  app_.config_form.allow_live = true;
  app_.config_form.url = "https://ignored.example";
  press(app_, KeyCode::Enter);

  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, "Config saved");
  EXPECT_EQ(app_.config.broker.broker_type, BrokerType::Ibkr);
  // An Ibkr save clears the URL, ignoring both the old setting and the URL typed into the form.
  EXPECT_EQ(app_.config.broker.base_url, "");
  EXPECT_EQ(test::read_file(settings_path()),
            "hotkeys = []\n"
            "\n"
            "[broker]\n"
            "broker_type = \"ibkr\"\n"
            "base_url = \"\"\n"
            "gateway_address = \"127.0.0.1:4002\"\n"
            "client_id = 2001\n"
            "\n"
            "[account]\n"
            "id = \"DU123\"\n"
            "allow_live = true\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 100\n");
}

// Started with --config: the save goes back to that file, and the trader's default settings file
// keeps what it held.
TEST_F(ConfigPopup, SaveWritesTheFileTheSettingsWereReadFrom) {
  const std::string own = dir_ + "/elsewhere/my.toml";
  std::filesystem::create_directories(dir_ + "/elsewhere");
  test::write_file(own, "[broker]\nbase_url = \"https://old.example\"\n");
  std::filesystem::create_directories(dir_ + "/kvtrader");
  const std::string defaults = "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://live\"\n";
  test::write_file(settings_path(), defaults);
  // Pointing the app at its own settings file sends the save there instead of under APPDATA.
  app_.settings_path = own;
  ibkr_form("127.0.0.1:4002", "");
  press(app_, KeyCode::Enter);

  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, "Config saved");
  EXPECT_THAT(test::read_file(own), HasSubstr("gateway_address = \"127.0.0.1:4002\"\n"));
  // The default settings file is left byte for byte as it was.
  EXPECT_EQ(test::read_file(settings_path()), defaults);
}

TEST_F(ConfigPopup, ClientIdIsKeptOnlyAsASigned32BitNumber) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> saved;
  };
  // A signed 32-bit number is kept, with an optional sign and surrounding blanks. 2147483648 is
  // one past INT32_MAX and gives no id. Any unreadable text still saves, with no client id.
  const Case cases[] = {
      {"2001", 2001},
      {"0", 0},
      {"-5", -5},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {" 12 ", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting each case at 99 shows that an unreadable id replaces the old value rather than
    // keeping it.
    app_.config.broker.client_id = 99;
    ibkr_form("gw:1", c.text);
    press(app_, KeyCode::Enter);
    EXPECT_EQ(app_.config.broker.client_id, c.saved);
    EXPECT_EQ(app_.mode, Mode::Main);
  }
}

TEST_F(ConfigPopup, ASaveErrorKeepsThePopupOpenWithTheNewSettingsInMemory) {
  // A regular file where the settings folder should be makes the folder impossible to create.
  const std::string blocker = dir_ + "/blocker";
  test::write_file(blocker, "");
  setenv("APPDATA", blocker.c_str(), 1);
  ibkr_form("gw:4001", "3");
  press(app_, KeyCode::Enter);

  // The popup stays open and the status line stays empty, but the settings in memory already hold
  // the new values.
  EXPECT_EQ(app_.mode, Mode::Configuration);
  EXPECT_THAT(app_.config_form.message,
              StartsWith("Save error: config error: Failed to create config directory " + blocker +
                         "/kvtrader: "));
  EXPECT_EQ(app_.status_line, "");
  EXPECT_EQ(app_.config.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(app_.config.broker.gateway_address, "gw:4001");
  EXPECT_EQ(app_.config.broker.client_id, 3);
}

TEST_F(ConfigPopup, SavingWhileConnectedAsksForAReconnect) {
  // With a broker connected, the save asks for a reconnect but does not disconnect.
  app_.broker = broker_;
  ibkr_form("gw:1", "");
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.status_line, "Config saved — reconnect to apply");
  EXPECT_EQ(broker_->calls->disconnects, 0);
}

TEST_F(ConfigPopup, ANewDebugLogPathOpensAtOnceAndClearingItKeepsTheFileOpen) {
  const std::string log = dir_ + "/logs/debug.log";
  ibkr_form("gw:1", "");
  // The path is stored trimmed, and its missing logs folder is created, since the first line can
  // be read back.
  app_.config_form.debug_log = "  " + log + " ";
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.config.tui.debug_log, log);
  ASSERT_TRUE(debug_log_is_open());
  debug_log("first line\n");
  EXPECT_EQ(test::read_file(log), "first line\n");

  ibkr_form("gw:1", "");
  // Clearing the path removes it from the settings and the file, but the log already open keeps
  // writing, so the second line is appended.
  app_.config_form.debug_log = "";
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.config.tui.debug_log, std::nullopt);
  EXPECT_THAT(test::read_file(settings_path()), Not(HasSubstr("debug_log")));
  debug_log("second line\n");
  EXPECT_EQ(test::read_file(log), "first line\nsecond line\n");
}

}  // namespace
}  // namespace kv
