#pragma once
// What one scrub costs, measured in a child process of its own so that one case's peak does not
// hide the next one's (the peak resident size only grows), and the texts that cost most. Shared
// by the scrubber's bound tests.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "scrub_texts.hpp"
#include "util/secret_scrub.hpp"

namespace kv::scrub_cost {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The peak resident size of this process so far, in bytes.
inline std::size_t peak_resident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

using scrub_texts::repeated;

// Random bytes of the characters the encodings are made of: nearly every byte starts or goes on
// with some form, in every layer.
inline std::string escape_soup(std::size_t size) {
  constexpr std::string_view kAlphabet = "\\&%+#;xu0123456789abcdefABCDEF";
  std::mt19937 random(1);
  std::string text(size, ' ');
  for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
  return text;
}

struct Cost {
  bool finished = false;  // false: the child died (out of memory) or ran out of time
  double seconds = 0;
  std::size_t grew = 0;
  bool password_left = false;
  bool masked = false;
  bool unchanged = false;
};

// One scrub running in a child process: several may run side by side, so that scrubs compared
// with one another share the machine's load.
struct ScrubChild {
  pid_t pid = -1;
  int fd = -1;
};

// `shown`: a piece of the password that must not be left.
inline ScrubChild start_scrub(const std::string& text, std::string_view password,
                              std::string_view shown, unsigned time_limit) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(time_limit);  // a scrub far over its bound is not waited for
    // Nothing may leave the child but its report: not even an exception back into the test.
    try {
      Cost cost;
      const std::size_t peak_before = peak_resident();
      const auto start = std::chrono::steady_clock::now();
      const std::string out = scrub_secret(text, password);
      const auto took = std::chrono::steady_clock::now() - start;
      cost.seconds = std::chrono::duration<double>(took).count();
      cost.grew = peak_resident() - peak_before;
      cost.finished = true;
      cost.password_left = out.find(shown) != std::string::npos;
      cost.masked = out.find("****") != std::string::npos;
      cost.unchanged = out == text;
      const ssize_t written = write(fds[1], &cost, sizeof cost);
      _exit(written == static_cast<ssize_t>(sizeof cost) ? 0 : 1);
    } catch (...) {
      _exit(1);
    }
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// What the scrub cost; not finished when the child could not be started or died.
inline Cost finish_scrub(const ScrubChild& child) {
  if (child.pid < 0) return {};
  Cost cost;
  if (read(child.fd, &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) cost = {};
  close(child.fd);
  waitpid(child.pid, nullptr, 0);
  return cost;
}

inline Cost scrub_in_child(const std::string& text, std::string_view password,
                           std::string_view shown, unsigned time_limit) {
  return finish_scrub(start_scrub(text, password, shown, time_limit));
}

}  // namespace kv::scrub_cost
