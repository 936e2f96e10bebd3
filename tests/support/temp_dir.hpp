#pragma once
// Throw-away folders for tests, below $TMPDIR (or /tmp), that go away with everything in them:
// a test run leaves nothing in the temporary folder, also when a test fails or the program is
// ended by SIGINT, SIGTERM or SIGHUP (where those still have their default action, the first
// folder made installs a handler that removes the live folders, then lets the signal end the
// program).

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::test {

// Where throw-away files go: $TMPDIR when set and not empty, otherwise /tmp.
std::filesystem::path temp_root();

// A fresh empty folder (mode 0700) named PREFIX plus six random characters, removed with its
// contents when the guard goes. Throws std::runtime_error when the folder cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kv-test-");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  int slot_ = -1;  // where the signal handler finds the folder, -1 for none
};

// A fresh folder like TempDir's that stays until the test program ends, for helpers that hand
// out plain paths. The program's main removes it; so does a sanitizer's report or a normal exit.
std::string temp_dir_until_exit(std::string_view prefix = "kv-test-");

// Removes every folder temp_dir_until_exit made in this process (a forked child removes none).
void remove_temp_dirs_until_exit() noexcept;

}  // namespace kv::test
