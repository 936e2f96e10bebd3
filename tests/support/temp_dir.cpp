#include "temp_dir.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The live folders as a signal handler may read them: fixed slots, each free, being filled or
// live, with the process that made the folder (a forked child leaves its parent's alone).
constexpr int kSlots = 512;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kLive = 2;
std::atomic<int> slot_state[kSlots];
pid_t slot_owner[kSlots];
char slot_path[kSlots][PATH_MAX];
static_assert(std::atomic<int>::is_always_lock_free);

// Everything below the open folder DIR, with system calls only (a signal handler may run it).
// DEPTH bounds the recursion, and with it the stack a handler takes.
void empty_folder_signal_safe(int dir, int depth) {
  constexpr int kMaxDepth = 16;
  // Entries removed while the folder is read may hide others from the same pass: passes go on
  // until one finds the folder empty or a bound is met.
  for (int pass = 0; pass < 8; ++pass) {
    if (::lseek(dir, 0, SEEK_SET) != 0) return;
    bool any = false;
    alignas(8) char buf[2048];
    long n = 0;
    while ((n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
      // Each record: inode (8), offset (8), record length (2), type (1), then the name.
      for (long off = 0; off + 19 < n;) {
        std::uint16_t reclen = 0;
        std::memcpy(&reclen, buf + off + 16, sizeof reclen);
        const char* name = buf + off + 19;
        off += reclen;
        if (reclen == 0) return;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        any = true;
        if (::unlinkat(dir, name, 0) == 0 || ::unlinkat(dir, name, AT_REMOVEDIR) == 0) continue;
        if (depth >= kMaxDepth) continue;
        const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        empty_folder_signal_safe(sub, depth + 1);
        ::close(sub);
        ::unlinkat(dir, name, AT_REMOVEDIR);
      }
    }
    if (!any) return;
  }
}

void remove_signal_safe(const char* path) {
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  empty_folder_signal_safe(dir, 0);
  ::close(dir);
  ::rmdir(path);
}

// SIGINT, SIGTERM or SIGHUP (an interrupted ctest, a timeout): the live folders of this process
// go, then the signal ends the program as it would have (the handler was reset on entry).
void on_ending_signal(int sig) {
  const pid_t self = ::getpid();
  for (int i = 0; i < kSlots; ++i) {
    if (slot_state[i].load(std::memory_order_acquire) == kLive && slot_owner[i] == self) {
      remove_signal_safe(slot_path[i]);
    }
  }
  ::raise(sig);
}

// Takes over the three signals where they still have their default action (a program's own
// handler, or a signal ignored as in a background job, stays as it is).
void install_signal_removal() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_ending_signal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(sig, &action, nullptr);
    }
  });
}

// A slot for PATH, or -1 when every slot is taken or the path does not fit (the folder is then
// removed as usual, only not on a signal).
int hold_for_signals(const fs::path& path) {
  install_signal_removal();
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slot_state[i].compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      continue;
    }
    slot_owner[i] = ::getpid();
    std::memcpy(slot_path[i], text.c_str(), text.size() + 1);
    slot_state[i].store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void release_for_signals(int slot) noexcept {
  if (slot >= 0) slot_state[slot].store(kFree, std::memory_order_release);
}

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
struct UntilExitDir {
  pid_t owner;
  fs::path path;
  int slot;
};
struct UntilExit {
  std::mutex mutex;
  std::vector<UntilExitDir> dirs;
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

TempDir::TempDir(std::string_view prefix)
    : path_(make_dir(prefix)), slot_(hold_for_signals(path_)) {}

TempDir::~TempDir() {
  if (!path_.empty()) remove_quietly(path_);
  release_for_signals(slot_);
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), slot_(std::exchange(other.slot_, -1)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_quietly(path_);
    release_for_signals(slot_);
    path_ = std::move(other.path_);
    slot_ = std::exchange(other.slot_, -1);
    other.path_.clear();
  }
  return *this;
}

std::string temp_dir_until_exit(std::string_view prefix) {
  register_removal_at_end();
  fs::path dir = make_dir(prefix);
  UntilExit& r = until_exit();
  std::lock_guard lock(r.mutex);
  r.dirs.push_back({::getpid(), dir, hold_for_signals(dir)});
  return dir.string();
}

void remove_temp_dirs_until_exit() noexcept {
  UntilExit& r = until_exit();
  std::lock_guard lock(r.mutex);
  const pid_t self = ::getpid();
  for (const auto& dir : r.dirs) {
    if (dir.owner != self) continue;
    remove_quietly(dir.path);
    release_for_signals(dir.slot);
  }
  std::erase_if(r.dirs, [self](const auto& dir) { return dir.owner == self; });
}

}  // namespace kv::test
