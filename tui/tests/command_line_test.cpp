// The real binary's command line and start-up failures: output streams, exact lines, statuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process_testlib.hpp"

namespace kv::test {
namespace {

using ::testing::HasSubstr;

// Each spelling of the help flag runs as its own process and must exit 0 with nothing on standard
// error. The checks are substrings, so the help text's layout and wrapping can change without
// failing. The flag is streamed after each check so a failure names which spelling broke.
TEST(CommandLine, HelpListsBothOptionsOnStdout) {
  for (const char* flag : {"--help", "-h"}) {
    ProcessResult r = run_process(tui_binary(), {flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_THAT(r.out, HasSubstr("Kelvara Trader TUI"));
    EXPECT_THAT(r.out, HasSubstr("-c,--config"));
    EXPECT_THAT(r.out, HasSubstr("CONFIG"));
    EXPECT_THAT(r.out, HasSubstr("Path to config file"));
    EXPECT_THAT(r.out, HasSubstr("--debug-log"));
    EXPECT_THAT(r.out, HasSubstr("DEBUG_LOG"));
    EXPECT_THAT(r.out, HasSubstr("Write debug logs to this file (overrides config tui.debug_log)"));
    EXPECT_THAT(r.out, HasSubstr("Print help"));
    EXPECT_THAT(r.out, HasSubstr("Print version"));
  }
}

// The version line is compared whole, trailing newline included, so any change to the printed
// version text must change this expectation too.
TEST(CommandLine, VersionOnStdout) {
  for (const char* flag : {"--version", "-V"}) {
    ProcessResult r = run_process(tui_binary(), {flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "kvtrader-tui 0.9.114 (ec5463a5)\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

// Each argument list must give the usage status 2, print nothing on standard output and print some
// text on standard error. The wording of that text is not pinned.
TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"-d", "x.log"},                                   // --debug-log has no short form
      {"--debug-log", "a.log", "--debug-log", "b.log"},  // repeated
      {"--config", "a.toml", "-c", "b.toml"},            // repeated through both names
      {"--config"},                                      // missing value
      {"--bogus"},
      {"stray"},  // no positional arguments
  };
  for (const auto& args : cases) {
    ProcessResult r = run_process(tui_binary(), args);
    std::string shown;
    // The arguments are joined with a space after each one, such as "--config a.toml -c b.toml ",
    // only so a failed check names its case.
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err, "") << shown;
  }
}

// The file is named inside a fresh temporary folder, so it cannot exist. Status 1 marks a start-up
// failure, as distinct from the usage status 2 of the test above.
TEST(StartUp, MissingSettingsFileNamesThePathTwice) {
  const std::string path = make_temp_dir() + "/nope.toml";
  // The default path is never needed with --config, so APPDATA/HOME do not matter.
  ProcessResult r =
      run_process(tui_binary(), {"--config", path}, {}, {"APPDATA", "XDG_CONFIG_HOME", "HOME"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The expected line carries "config error" twice and the path twice: once as the missing file
  // and once as the place to copy the example to.
  EXPECT_EQ(r.err, "Config error: config error: Config file not found: " + path +
                       ". Copy config.example.toml to " + path + "\n");
}

// Both `--config=` and `--config ""` reach the loader as an empty path. Both end with status 1 and
// the not-found text with nothing where the path goes. This differs from a bare `--config`, which
// is a usage error.
TEST(StartUp, EmptyConfigValueIsAPathNotAUsageError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--config="}, std::vector<std::string>{"--config", ""}}) {
    ProcessResult r = run_process(tui_binary(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err,
              "Config error: config error: Config file not found: . Copy config.example.toml to \n")
        << args[0];
  }
}

TEST(StartUp, UnreadableOrInvalidSettingsFiles) {
  const std::string dir = make_temp_dir();
  struct Case {
    const char* name;
    std::string content;
    std::string expected_after_path;  // what follows "Failed to ...{path}: "
    bool parse;                       // "Failed to parse" rather than "Failed to read"
  };
  // The first string is built with an explicit length of 6 so that its NUL bytes are kept. The two
  // non-UTF-8 cases fail while reading. The other two fail while parsing. The syntax case expects
  // an empty tail, which any text contains, so only its prefix is checked.
  const std::vector<Case> cases = {
      {"utf16.toml", std::string("\xff\xfe[\0b\0", 6), "stream did not contain valid UTF-8", false},
      {"latin1.toml", "[broker]\nbase_url = \"caf\xe9\"\n", "stream did not contain valid UTF-8",
       false},
      {"syntax.toml", "[broker\nbase_url = 1\n", "", true},
      {"nobroker.toml", "[tui]\nrefresh_ms = 5\n", "missing field `broker`", true},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    write_file(path, c.content);
    ProcessResult r = run_process(tui_binary(), {"-c", path});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    const std::string prefix = std::string("Config error: config error: Failed to ") +
                               (c.parse ? "parse " : "read ") + path + ": ";
    // ASSERT ends the whole test on a wrong prefix, so later cases are not run. Because the prefix
    // is not empty, a pass here also means `err` is not empty.
    ASSERT_THAT(r.err, ::testing::StartsWith(prefix)) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.expected_after_path)) << c.name;
    // `back()` is reached only after the prefix matched, so `err` holds at least the prefix and
    // the last character can be read.
    EXPECT_EQ(r.err.back(), '\n');
  }
}

// A folder exists but cannot be read as a file. It therefore takes the "Failed to read" path
// rather than the not-found one. The text after the prefix is not checked.
TEST(StartUp, FolderAsSettingsFileIsAReadFailure) {
  const std::string dir = make_temp_dir();
  ProcessResult r = run_process(tui_binary(), {"--config", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              ::testing::StartsWith("Config error: config error: Failed to read " + dir + ": "));
}

}  // namespace
}  // namespace kv::test
