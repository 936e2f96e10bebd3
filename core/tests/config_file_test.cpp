// The default settings path and saving to disk: folders, atomic replacement, links, permissions.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/config.hpp"

namespace kv {
namespace {
namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so comparisons with expected_text are byte-exact, line
// endings included.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Sets (or, with nullopt, unsets) an environment variable for one test, restoring it after.
class EnvVar {
 public:
  // The old value is captured before anything is changed, so the destructor can restore it, or
  // unset the variable when it was absent.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Several EnvVar objects in one scope are destroyed in reverse order, so each restores the value
  // that was there before it.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Lowers this process's file-size limit for one test: a write past `bytes` then fails with EFBIG
// (instead of a signal), as on a full disk.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit is lowered. A write past the limit then fails with EFBIG,
  // where the signal's default action would end the process. ok_ records whether the kernel
  // accepted the lower limit.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // The limit is restored before the handler, so there is no moment when a low limit meets the
  // default signal action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool ok_ = false;
};

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv-config-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place inside tmpl's buffer, so dir_ takes the name of the
    // folder it created.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    config_.broker.base_url = "https://demo.example";
    config_.hotkeys.clear();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // expected_text serializes the same config_ that the test saves, so assertions do not hard-code
  // the layout. value() throws if serialization fails.
  std::string expected_text() const { return config_to_toml(config_).value(); }
  std::size_t entries(const fs::path& d) const {
    // Counts every entry in the folder, hidden ones included. A count of 1 proves no temporary
    // file is left beside the target.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), {}));
  }

  fs::path dir_;
  Config config_;
};

TEST_F(ConfigFile, DefaultPathFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    std::optional<std::string> expected;  // nullopt: no folder can be determined
  };
  // The order of precedence is APPDATA, then XDG_CONFIG_HOME, then HOME/.config. Empty, relative
  // and invalid-UTF-8 values are skipped and fall through to HOME. The last row, with nothing set,
  // expects the error.
  const Case cases[] = {
      {"/a", "/x", "/h", "/a/kvtrader/config.toml"},
      {std::nullopt, "/x", "/h", "/x/kvtrader/config.toml"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/kvtrader/config.toml"},
      {"", "", "/h", "/h/.config/kvtrader/config.toml"},
      {std::nullopt, "relative", "/h", "/h/.config/kvtrader/config.toml"},
      {std::string("/bad\xff"), std::nullopt, "/h", "/h/.config/kvtrader/config.toml"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // All three variables are set in every case and restored at the end of each pass, so no case
    // sees another case's environment.
    EnvVar a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    auto path = config_path();
    if (c.expected) {
      ASSERT_TRUE(path.has_value()) << *c.expected;
      EXPECT_EQ(*path, *c.expected);
    } else {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error(), CoreError::Config("Cannot determine APPDATA directory"));
    }
  }
}

TEST_F(ConfigFile, SaveCreatesFoldersAndWritesTheLayout) {
  fs::path file = dir_ / "a" / "b" / "settings.toml";
  ASSERT_TRUE(save_config(config_, file.string()).has_value());
  EXPECT_EQ(slurp(file), expected_text());
  EXPECT_EQ(entries(file.parent_path()), 1u);  // no temporary file left behind
}

TEST_F(ConfigFile, EmptyPathMeansTheDefaultPath) {
  EnvVar a("APPDATA", (dir_ / "appdata").string());
  // An empty path selects the default location, which here lies under the temporary APPDATA, so
  // the test never writes to the real settings folder.
  ASSERT_TRUE(save_config(config_, "").has_value());
  EXPECT_EQ(slurp(dir_ / "appdata" / "kvtrader" / "config.toml"), expected_text());

  // These EnvVars are declared after `a`, so they are destroyed first, and `a`'s restore of the
  // original APPDATA runs last.
  EnvVar none_a("APPDATA", std::nullopt), none_x("XDG_CONFIG_HOME", std::nullopt),
      none_h("HOME", std::nullopt);
  auto saved = save_config(config_);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(), "config error: Cannot determine APPDATA directory");
}

TEST_F(ConfigFile, ReplacesAnExistingFileKeepingItsMode) {
  fs::path file = dir_ / "config.toml";
  spit(file, "# old comments\n[broker]\nbase_url = \"old\"\nlegacy = 1\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(save_config(config_, file.string()).has_value());
  EXPECT_EQ(slurp(file), expected_text());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 07777 drops the file-type bits, so only the permission bits set by chmod are
  // compared.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ConfigFile, AWriteFailingMidwayLeavesTheOldFileWhole) {
  fs::path file = dir_ / "config.toml";
  const std::string old = "# the trader's own settings\n[broker]\nbase_url = \"https://old\"\n";
  spit(file, old);
  // A base URL of 4096 characters makes the new text far longer than the 16-byte limit below, so
  // the write fails partway through.
  config_.broker.base_url = std::string(4096, 'u');  // the new text runs far past the limit
  {
    FileSizeLimit limit(16);
    ASSERT_TRUE(limit.ok());
    auto saved = save_config(config_, file.string());
    ASSERT_FALSE(saved.has_value());
    // The suffix is the system's text for EFBIG.
    EXPECT_EQ(saved.error().message, "Failed to write " + file.string() + ": File too large");
  }
  EXPECT_EQ(slurp(file), old);
  // The only entry left is config.toml.
  EXPECT_EQ(entries(dir_), 1u);  // the half-written temporary file is gone
  // Once the disk has room again the save goes through.
  ASSERT_TRUE(save_config(config_, file.string()).has_value());
  EXPECT_EQ(slurp(file), expected_text());
}

TEST_F(ConfigFile, SavingThroughALinkReplacesItsTarget) {
  fs::create_directories(dir_ / "real");
  fs::path target = dir_ / "real" / "config.toml";
  spit(target, "old");
  fs::path link = dir_ / "config.toml";
  // The link target is relative to the link's folder. The save must follow it, replace the target,
  // and leave the link itself a link.
  fs::create_symlink(fs::path("real") / "config.toml", link);
  ASSERT_TRUE(save_config(config_, link.string()).has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(slurp(target), expected_text());
  EXPECT_EQ(entries(dir_ / "real"), 1u);
}

TEST_F(ConfigFile, FailuresNameThePathAndLeaveTheOldFile) {
  // The folder cannot be created: a regular file stands where it should be.
  spit(dir_ / "blocker", "x");
  // A regular file named blocker makes it impossible to create the folders under it. Only the
  // message prefix is checked, because the reason after ": " is the system's text.
  auto no_dir = save_config(config_, (dir_ / "blocker" / "sub" / "config.toml").string());
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(
      no_dir.error().message.rfind(
          "Failed to create config directory " + (dir_ / "blocker" / "sub").string() + ": ", 0),
      0u)
      << no_dir.error().message;

  // The target is a directory: the write fails and nothing is left behind.
  fs::create_directories(dir_ / "taken" / "config.toml" / "inner");
  std::string taken = (dir_ / "taken" / "config.toml").string();
  auto no_write = save_config(config_, taken);
  ASSERT_FALSE(no_write.has_value());
  EXPECT_EQ(no_write.error().message, "Failed to write " + taken + ": Is a directory");
  EXPECT_EQ(entries(dir_ / "taken"), 1u);

  // A value TOML cannot hold: the existing file is untouched.
  fs::path file = dir_ / "config.toml";
  spit(file, "precious");
  // TOML integers are signed 64-bit, so the largest u64 cannot be written. Serialization fails
  // before the existing file is touched.
  config_.tui.refresh_ms = 18446744073709551615ull;
  auto no_text = save_config(config_, file.string());
  ASSERT_FALSE(no_text.has_value());
  EXPECT_EQ(no_text.error().message.rfind("Failed to serialize config: ", 0), 0u);
  EXPECT_EQ(slurp(file), "precious");
}

}  // namespace
}  // namespace kv
