#pragma once
// Shared by the diagnostic-line tests (header only: included by those tests alone).

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "util/diag.hpp"

namespace kv {

// What the diagnostic lines written by `write` reach: standard error points into a pipe while it
// runs. Any failure to redirect is a test failure (and the result is then empty).
inline std::string capture_diag_lines(const std::function<void()>& write) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const int saved = ::dup(STDERR_FILENO);
  if (saved < 0 || !diag_replace_stderr(pipe_fds[1])) {
    ADD_FAILURE() << "standard error not redirected";
    if (saved >= 0) ::close(saved);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {};
  }
  write();
  EXPECT_TRUE(diag_replace_stderr(saved));
  ::close(saved);
  ::close(pipe_fds[1]);
  std::string got;
  char chunk[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, n);
  ::close(pipe_fds[0]);
  return got;
}

}  // namespace kv
