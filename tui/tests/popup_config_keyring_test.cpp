// Saving the Configuration popup with the DXtrade login against a real keyring session: the login
// goes to the credential store and never into the settings or the settings file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/credentials.hpp"
#include "config_form.hpp"
#include "popup_config.hpp"
#include "popup_keys_testlib.hpp"
#include "private_keyring_gtest.hpp"
#include "process_testlib.hpp"
#include "run_app.hpp"

namespace kv {
namespace {

using test::press;
using test::RecordingBroker;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ui::KeyCode;

// The password holds a blank and a two-byte letter, so the tests check that both reach the store
// unchanged.
constexpr const char* kPassword = "p4ss wörd";

// Reads what the credential store holds under kCredentialService for one user name. A missing
// entry or a failed read comes back as bracketed text, so a comparison fails with a readable
// value.
std::string stored(const char* user) {
  auto entry = credential_entry(kCredentialService, user);
  if (!entry) return "<no entry>";
  auto secret = entry->get_password();
  return secret ? secret->str() : "<" + secret.error() + ">";
}

class ConfigKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pointing APPDATA at a fresh temporary folder makes settings_path the file a save writes.
    dir_ = test::make_temp_dir();
    setenv("APPDATA", dir_.c_str(), 1);
    // With no broker set, a save reports the plain "Config saved".
    app_.broker.reset();
    // With no hotkeys, the written file starts with "hotkeys = []".
    app_.config.hotkeys.clear();
    app_.mode = Mode::Configuration;
    ConfigForm& f = app_.config_form;
    f = ConfigForm{};
    // The blanks around the URL and the user name show which values are trimmed and which are kept
    // as typed.
    f.url = " https://dx.example ";
    f.username = " trader ";
    f.password = kPassword;
    f.account = "ACC9";
  }

  std::string settings_path() const { return dir_ + "/kvtrader/config.toml"; }

  std::string dir_;
  std::shared_ptr<RecordingBroker> broker_ = std::make_shared<RecordingBroker>();
  App app_ = test::connected_app(broker_);
};

TEST_F(ConfigKeyring, DxTradeSaveStoresTheLoginAndWritesTheRestToTheFile) {
  app_.config.broker.gateway_address = "gw:4002";
  app_.config.broker.client_id = 7;
  press(app_, KeyCode::Enter);

  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, "Config saved");
  // The login name is stored exactly as typed, blanks included.
  EXPECT_EQ(stored("username"), " trader ");
  EXPECT_EQ(stored("password"), kPassword);
  EXPECT_EQ(app_.config_form.password, "");  // not kept in the closed form
  // The URL is trimmed in the file. The file has no username, password, gateway or client id
  // lines.
  EXPECT_EQ(test::read_file(settings_path()),
            "hotkeys = []\n"
            "\n"
            "[broker]\n"
            "broker_type = \"dxtrade\"\n"
            "base_url = \"https://dx.example\"\n"
            "\n"
            "[account]\n"
            "id = \"ACC9\"\n"
            "allow_live = false\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 100\n");
  EXPECT_EQ(app_.config.broker.username, std::nullopt);
  EXPECT_EQ(app_.config.broker.password, std::nullopt);
  // A gateway and client id set before the save are cleared by a DxTrade save.
  EXPECT_EQ(app_.config.broker.gateway_address, std::nullopt);
  EXPECT_EQ(app_.config.broker.client_id, std::nullopt);
}

TEST_F(ConfigKeyring, ARefusedLoginChangesNeitherSettingsNorFile) {
  ASSERT_TRUE(save_credentials("before", "old"));
  const Config before = app_.config;
  // Beyond the store's size limit: refused before the store is touched.
  app_.config_form.password = std::string(1281, 'x');
  press(app_, KeyCode::Enter);

  EXPECT_EQ(app_.config_form.message,
            "Keyring error: config error: Failed to save password to keyring: Attribute "
            "'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(app_.mode, Mode::Configuration);
  // The refusal leaves the settings in memory, the file and the stored "old" password as they
  // were.
  EXPECT_EQ(app_.config, before);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(stored("password"), "old");
}

TEST_F(ConfigKeyring, ASettingsFileErrorAfterTheLoginKeepsTheNewLoginStored) {
  // A regular file given as APPDATA means the settings folder cannot be created under it.
  const std::string blocker = dir_ + "/blocker";
  test::write_file(blocker, "");
  setenv("APPDATA", blocker.c_str(), 1);
  press(app_, KeyCode::Enter);

  EXPECT_THAT(app_.config_form.message, StartsWith("Save error: config error: "));
  // The error text does not repeat the typed password.
  EXPECT_THAT(app_.config_form.message, Not(HasSubstr(kPassword)));
  EXPECT_EQ(app_.mode, Mode::Configuration);
  EXPECT_EQ(app_.config_form.password, kPassword);  // still open: kept for another try
  // The store is written before the file, so the new login stays stored even though the file could
  // not be written.
  EXPECT_EQ(stored("username"), " trader ");
  EXPECT_EQ(stored("password"), kPassword);
  EXPECT_EQ(app_.config.broker.base_url, "https://dx.example");
  EXPECT_EQ(app_.config.account.id, "ACC9");
}

TEST_F(ConfigKeyring, IbkrSaveLeavesTheStoreAlone) {
  // The store is filled first to show that an Ibkr save neither overwrites nor clears it.
  ASSERT_TRUE(save_credentials("kept-user", "kept-pass"));
  app_.config_form.broker_type = FormBrokerType::Ibkr;
  app_.config_form.gateway = "127.0.0.1:4002";
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.status_line, "Config saved");
  EXPECT_EQ(stored("username"), "kept-user");
  EXPECT_EQ(stored("password"), "kept-pass");
  EXPECT_THAT(test::read_file(settings_path()), Not(HasSubstr("kept")));
}

TEST_F(ConfigKeyring, TheFormIsBuiltFromTheSettingsAndTheStore) {
  ASSERT_TRUE(save_credentials("alice", "s3cret"));
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.base_url = "https://dx.example";
  config.broker.gateway_address = "gw:1";
  config.broker.client_id = -5;
  config.account.id = "ACC1";
  config.account.allow_live = true;
  config.tui.debug_log = "~/d.log";
  // The form takes its login from the store and everything else from the settings, with the client
  // id as text.
  const ConfigForm form = config_form_from_config(config);
  EXPECT_EQ(form.username, "alice");
  EXPECT_EQ(form.password, "s3cret");
  EXPECT_EQ(form.url, "https://dx.example");
  EXPECT_EQ(form.gateway, "gw:1");
  EXPECT_EQ(form.client_id, "-5");
  EXPECT_EQ(form.account, "ACC1");
  EXPECT_EQ(form.debug_log, "~/d.log");
  EXPECT_EQ(form.broker_type, FormBrokerType::Ibkr);
  EXPECT_TRUE(form.allow_live);
  EXPECT_EQ(form.field, 0);
  EXPECT_EQ(form.message, "");

  // A store without the password entry gives an empty login and no message.
  ASSERT_EQ(std::system("secret-tool clear service kvtrader user password"), 0);
  // The command above removes only the password entry; the username entry stays, yet the form
  // shows both as empty.
  const ConfigForm without = config_form_from_config(Config{});
  EXPECT_EQ(without.username, "");
  EXPECT_EQ(without.password, "");
  EXPECT_EQ(without.message, "");
  EXPECT_EQ(without.gateway, "");
  EXPECT_EQ(without.client_id, "");
}

}  // namespace
}  // namespace kv
