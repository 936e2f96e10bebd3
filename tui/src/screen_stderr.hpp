#pragma once
// While the full screen is up, a line on standard error would be drawn over it when standard error
// is the same terminal (and ncurses would not know those cells changed). For that time standard
// error goes to a file in the state folder; it comes back before the terminal is released, so
// failures printed after the screen reach the terminal again.
//
//   ScreenStderr screen_stderr(STDOUT_FILENO);   // after the terminal is open
//   ...
//   screen_stderr.restore();                      // before releasing the terminal

#include <string>

namespace kv {

// $XDG_STATE_HOME/kvtrader/stderr.log; $HOME/.local/state/kvtrader/stderr.log when
// XDG_STATE_HOME is unset or not an absolute path.
std::string stderr_log_path();

// Both descriptors are terminals and the same terminal device; /dev/tty counts as the process's
// controlling terminal.
bool same_terminal(int a, int b);

class ScreenStderr {
 public:
  // Moves standard error to `stderr_log_path()` (appended, created 0600 with its folders) when it
  // is the terminal on `screen_fd`; otherwise leaves it alone. When that file cannot be opened the
  // lines are dropped (/dev/null): anything is better than writing over the screen.
  explicit ScreenStderr(int screen_fd);
  ~ScreenStderr() { restore(); }
  ScreenStderr(const ScreenStderr&) = delete;
  ScreenStderr& operator=(const ScreenStderr&) = delete;

  // Standard error back where it was; safe to call more than once.
  void restore();

  bool redirected() const { return saved_fd_ >= 0; }

 private:
  int saved_fd_ = -1;
};

}  // namespace kv
