/*
 * Each diagnostic line is built in full before any lock is taken: one trailing newline is dropped,
 * this thread's scrubber is applied, control bytes are escaped and one newline is added. The whole
 * line then goes to standard error under a mutex that diag_replace_stderr also takes, so a
 * redirect always falls between two lines.
 */
#include "util/diag.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "util/line_scrub.hpp"

namespace kv {
namespace {

std::mutex& diag_mutex() {
  // Never destroyed: detached threads may still write while the process exits.
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

std::string diag_escaped(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      // C1 controls (CSI among them) in their UTF-8 form.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(line[i + 1]));
      // Skips the continuation byte, which the escape above already stands for.
      ++i;
    } else {
      out.push_back(line[i]);
    }
  }
  return out;
}

std::string diag_line_text(std::string_view line) {
  // Only one newline is dropped, so "a\n\n" keeps its inner newline, which is then written as \n.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string scrubbed;
  if (const LineScrubber* scrubber = diag_thread_scrubber()) {
    scrubbed = scrubber->scrub(line);
    // The view now points into `scrubbed`, which must live until diag_escaped has read it.
    line = scrubbed;
  }
  std::string text = diag_escaped(line);
  text.push_back('\n');
  return text;
}

void diag_line(std::string_view line) {
  const std::string text = diag_line_text(line);
  std::lock_guard lock(diag_mutex());
  const char* p = text.data();
  std::size_t left = text.size();
  // write may take fewer bytes than asked, so the loop resumes where it stopped; it retries on
  // EINTR and drops the rest of the line on any other error.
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

bool diag_replace_stderr(int fd) {
  std::lock_guard lock(diag_mutex());
  for (;;) {
    // Only an interrupting signal makes it try dup2 again.
    if (::dup2(fd, STDERR_FILENO) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace kv
