#pragma once
// Runs a program as a child process and collects its output, for tests of the real binary.

#include <map>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kv::test {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// `env_set` entries are added to (or replace) the inherited environment; `env_unset` names are
// removed. stdin is /dev/null.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env_set = {},
                          const std::vector<std::string>& env_unset = {});

// The built kvtrader-tui binary.
std::string tui_binary();

// A fresh empty folder below the test's temporary directory, removed with everything in it when
// the test program ends (see temp_dir.hpp; a TempDir there goes as soon as its guard does).
std::string make_temp_dir();

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

}  // namespace kv::test
