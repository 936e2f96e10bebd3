#include "debug_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "home_dir.hpp"

namespace kv {

std::string expand_debug_log_path(const std::string& path) {
  if (path.starts_with("~/")) {
    return home_or_dot() + "/" + path.substr(2);
  }
  return path;
}

void open_debug_log(const std::string& path) {
  if (path.empty()) return;
  const std::string full = expand_debug_log_path(path);
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(full).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);

  // Unbuffered append: every line reaches the OS as it is written, so nothing needs flushing.
  // Opened without blocking, so a path naming a FIFO without a reader fails instead of stalling
  // the UI thread; writes block normally afterwards. A new file is private (0600) like the
  // program's other files: its lines quote the broker's replies; an existing file keeps its mode.
  int fd = ::open(full.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return;
  }
  debug_log_replace(fd);
}

}  // namespace kv
