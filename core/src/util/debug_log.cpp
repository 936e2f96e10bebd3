#include "util/debug_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "util/diag.hpp"

namespace kv {
namespace {

struct Sink {
  std::mutex mutex;
  int fd = -1;
};

Sink& sink() {
  // Never destroyed: the process ends with _Exit while the file may still be open.
  static auto* s = new Sink;
  return *s;
}

}  // namespace

void debug_log_replace(int fd) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
}

bool debug_log_is_open() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return s.fd >= 0;
}

void debug_log_write(std::string_view line) {
  // A server's text inside the line must not drive the terminal the file is later shown on.
  const std::string text = diag_line_text(line);
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd < 0) return;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(s.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kv
