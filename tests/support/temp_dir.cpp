#include "temp_dir.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEMP_DIR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_TEMP_DIR_ASAN 1
#endif
#ifdef KV_TEMP_DIR_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace kv::test {
namespace fs = std::filesystem;

namespace {

fs::path make_dir(std::string_view prefix) {
  std::string templ = (temp_root() / prefix).string() + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder like " + templ);
  }
  return templ;
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The folders kept until the end, each with the process that made it: a child made by fork()
// that ends through exit() must not take its parent's folders with it.
struct UntilExit {
  std::mutex mutex;
  std::vector<std::pair<pid_t, fs::path>> dirs;
};

UntilExit& until_exit() {
  // Never destroyed: the exit handlers below may run after static destructors.
  static UntilExit* registry = new UntilExit;
  return *registry;
}

void register_removal_at_end() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] { remove_temp_dirs_until_exit(); });
#ifdef KV_TEMP_DIR_ASAN
    // A sanitizer's report ends the program with _exit, past main and the exit handlers.
    __sanitizer_set_death_callback([] { remove_temp_dirs_until_exit(); });
#endif
  });
}

}  // namespace

fs::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

TempDir::TempDir(std::string_view prefix) : path_(make_dir(prefix)) {}

TempDir::~TempDir() {
  if (!path_.empty()) remove_quietly(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_quietly(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::string temp_dir_until_exit(std::string_view prefix) {
  register_removal_at_end();
  fs::path dir = make_dir(prefix);
  UntilExit& r = until_exit();
  std::lock_guard lock(r.mutex);
  r.dirs.emplace_back(::getpid(), dir);
  return dir.string();
}

void remove_temp_dirs_until_exit() noexcept {
  UntilExit& r = until_exit();
  std::lock_guard lock(r.mutex);
  const pid_t self = ::getpid();
  for (const auto& [owner, dir] : r.dirs) {
    if (owner == self) remove_quietly(dir);
  }
  std::erase_if(r.dirs, [self](const auto& entry) { return entry.first == self; });
}

}  // namespace kv::test
