#include "util/diag.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace kv {
namespace {

std::mutex& diag_mutex() {
  // Never destroyed: detached threads may still write while the process exits.
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

void diag_line(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::lock_guard lock(diag_mutex());
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kv
