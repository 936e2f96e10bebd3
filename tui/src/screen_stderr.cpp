#include "screen_stderr.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "home_dir.hpp"
#include "util/diag.hpp"
#include "util/private_dirs.hpp"

namespace kv {

std::string stderr_log_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string base =
      state != nullptr && state[0] == '/' ? std::string(state) : home_or_dot() + "/.local/state";
  return base + "/kvtrader/stderr.log";
}

bool same_terminal(int a, int b) {
  if (::isatty(a) != 1 || ::isatty(b) != 1) return false;
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

namespace {

int open_log() {
  const std::filesystem::path path = stderr_log_path();
  // The lines may quote replies about the trader's account: the folder is private (0700).
  (void)create_private_directories(path.parent_path());
  // O_NONBLOCK only for the open: a FIFO without a reader must not stall the UI thread.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    ::close(fd);
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

}  // namespace

ScreenStderr::ScreenStderr(int screen_fd) {
  if (!same_terminal(STDERR_FILENO, screen_fd)) return;
  const int target = open_log();
  if (target < 0) return;
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0 && diag_replace_stderr(target)) {
    saved_fd_ = saved;
  } else if (saved >= 0) {
    ::close(saved);
  }
  ::close(target);
}

void ScreenStderr::restore() {
  if (saved_fd_ < 0) return;
  (void)diag_replace_stderr(saved_fd_);
  ::close(saved_fd_);
  saved_fd_ = -1;
}

}  // namespace kv
