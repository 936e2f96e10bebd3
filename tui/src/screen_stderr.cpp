#include "screen_stderr.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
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

namespace {

// A terminal's device number in the kernel's encoding: minor bits 0-7 and 20-31, major bits 8-19.
dev_t decode_tty_nr(unsigned long tty_nr) {
  const unsigned major_nr = (tty_nr >> 8) & 0xfffu;
  const unsigned minor_nr = (tty_nr & 0xffu) | ((tty_nr >> 12) & 0xfff00u);
  return makedev(major_nr, minor_nr);
}

// The device of the process's controlling terminal (tty_nr of /proc/self/stat), if it has one.
std::optional<dev_t> controlling_terminal() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses itself: count from the last.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0;
  unsigned long tty_nr = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> tty_nr) || tty_nr == 0) return std::nullopt;
  return decode_tty_nr(tty_nr);
}

// The terminal device behind `fd`. /dev/tty (major 5, minor 0) stands for the terminal that was
// the controlling one when it was opened, so `2>/dev/tty` is the same terminal as the /dev/pts/N
// the screen writes to. The descriptor itself knows which (also after a setsid left the program
// without a controlling terminal); the process's own is the fallback of kernels that cannot tell.
std::optional<dev_t> terminal_device(int fd) {
  if (::isatty(fd) != 1) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  if (st.st_rdev != makedev(5, 0)) return st.st_rdev;
  unsigned int encoded = 0;
  if (::ioctl(fd, TIOCGDEV, &encoded) == 0) return decode_tty_nr(encoded);
  return controlling_terminal();
}

}  // namespace

bool same_terminal(int a, int b) {
  const std::optional<dev_t> da = terminal_device(a);
  const std::optional<dev_t> db = terminal_device(b);
  return da && db && *da == *db;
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
