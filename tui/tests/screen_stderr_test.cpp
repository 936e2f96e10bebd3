// Standard error while the screen is up, against real pseudo-terminals: moved to the state file
// only when it is the screen's own terminal, back on restore, dropped when the file cannot be had.
// The state folder is always a throw-away one set here.

#include "screen_stderr.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "temp_dir.hpp"
#include "util/diag.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal pair: what the program writes to `tty` can be read on `master`.
struct Pty {
  int master = -1;
  int tty = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (tty >= 0) ::close(tty);
    if (master >= 0) ::close(master);
  }
  // A second descriptor of the same terminal, as the screen would hold it.
  int reopen() const { return ::open(::ptsname(master), O_RDWR | O_NOCTTY); }
  // What reached the terminal within `ms` milliseconds.
  std::string output(int ms = 200) const {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0) {
      char chunk[256];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
      ms = 50;
    }
    return got;
  }
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScreenStderrTest : public ::testing::Test {
 protected:
  fs::path dir_;
  int saved_stderr_ = -1;
  std::optional<std::string> old_state_, old_home_;

  void SetUp() override {
    std::string tmpl = (test::temp_root() / "kv-screen-stderr.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* v = std::getenv("XDG_STATE_HOME")) old_state_ = v;
    if (const char* v = std::getenv("HOME")) old_home_ = v;
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    saved_stderr_ = ::dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr_, 0);
  }
  void TearDown() override {
    if (saved_stderr_ >= 0) {
      ::dup2(saved_stderr_, STDERR_FILENO);
      ::close(saved_stderr_);
    }
    restore_env("XDG_STATE_HOME", old_state_);
    restore_env("HOME", old_home_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  fs::path log() const { return dir_ / "state" / "kvtrader" / "stderr.log"; }
};

TEST_F(ScreenStderrTest, LogPathFollowsXdgStateHomeElseHome) {
  EXPECT_EQ(stderr_log_path(), (dir_ / "state" / "kvtrader" / "stderr.log").string());
  for (const char* unusable : {"", "relative/state"}) {
    ::setenv("XDG_STATE_HOME", unusable, 1);
    EXPECT_EQ(stderr_log_path(), (dir_ / "home" / ".local/state/kvtrader/stderr.log").string())
        << unusable;
  }
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(stderr_log_path(), (dir_ / "home" / ".local/state/kvtrader/stderr.log").string());
}

TEST_F(ScreenStderrTest, LinesGoToTheStateFileWhileTheScreenIsUpThenBackToTheTerminal) {
  Pty pty;
  ASSERT_GE(pty.tty, 0);
  const int screen = pty.reopen();
  ASSERT_GE(screen, 0);
  fs::create_directories(log().parent_path());
  { std::ofstream(log()) << "earlier run\n"; }
  ::chmod(log().c_str(), 0600);
  ASSERT_EQ(::dup2(pty.tty, STDERR_FILENO), STDERR_FILENO);

  ScreenStderr redirect(screen);
  EXPECT_TRUE(redirect.redirected());
  diag_line("[order] payload: {\"x\":\"\x1b[2J\"}");
  std::fputs("stdio line\n", stderr);
  EXPECT_EQ(pty.output(), "");
  EXPECT_EQ(file_text(log()), "earlier run\n[order] payload: {\"x\":\"\\u{1b}[2J\"}\nstdio line\n");

  redirect.restore();
  redirect.restore();  // twice is harmless
  diag_line("TUI error: after the screen");
  EXPECT_EQ(pty.output(), "TUI error: after the screen\r\n");
  EXPECT_EQ(file_text(log()), "earlier run\n[order] payload: {\"x\":\"\\u{1b}[2J\"}\nstdio line\n");
  ::close(screen);
}

TEST_F(ScreenStderrTest, NewFileIsPrivateAndItsFoldersAreMade) {
  Pty pty;
  ASSERT_GE(pty.tty, 0);
  ASSERT_EQ(::dup2(pty.tty, STDERR_FILENO), STDERR_FILENO);
  {
    ScreenStderr redirect(pty.tty);
    ASSERT_TRUE(redirect.redirected());
    diag_line("[auth] line");
  }  // the destructor restores too
  struct stat st {};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file_text(log()), "[auth] line\n");
  diag_line("[auth] after");
  EXPECT_EQ(pty.output(), "[auth] after\r\n");
}

TEST_F(ScreenStderrTest, LeftAloneUnlessItIsTheScreensOwnTerminal) {
  Pty mine, other;
  ASSERT_GE(mine.tty, 0);
  ASSERT_GE(other.tty, 0);
  const fs::path file = dir_ / "redirected.txt";
  const int file_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file_fd, 0);
  struct Case {
    const char* what;
    int stderr_fd;
    int screen_fd;
  };
  const Case cases[] = {
      {"standard error is a file", file_fd, mine.tty},
      {"another terminal", other.tty, mine.tty},
      {"screen output is a file", mine.tty, file_fd},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::dup2(c.stderr_fd, STDERR_FILENO), STDERR_FILENO);
    ScreenStderr redirect(c.screen_fd);
    EXPECT_FALSE(redirect.redirected()) << c.what;
    diag_line(std::string("[ws] ") + c.what);
  }
  ::close(file_fd);
  EXPECT_EQ(file_text(file), "[ws] standard error is a file\n");
  EXPECT_EQ(other.output(), "[ws] another terminal\r\n");
  EXPECT_EQ(mine.output(), "[ws] screen output is a file\r\n");
  EXPECT_FALSE(fs::exists(log()));
}

// Runs `body` in a child process that is the leader of a new session whose controlling terminal
// is `ctty`, so /dev/tty means that terminal there; returns the child's exit status.
int in_session_of(const Pty& ctty, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setsid() < 0 || ::ioctl(ctty.tty, TIOCSCTTY, 0) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// `2>/dev/tty` names the controlling terminal; its device number is not the screen's /dev/pts/N,
// yet it is the same terminal when that is the screen's.
TEST_F(ScreenStderrTest, DevTtyIsTheControllingTerminal) {
  Pty mine, other;
  ASSERT_GE(mine.tty, 0);
  ASSERT_GE(other.tty, 0);
  struct Case {
    const char* what;
    bool stderr_dev_tty;  // else standard error is `mine` itself
    const Pty* screen;    // nullptr: the screen writes to /dev/tty
    bool redirected;
    bool setsid_after_open = false;  // the program runs in a new session without a terminal
  };
  const Case cases[] = {
      {"2>/dev/tty, screen on the same terminal", true, &mine, true},
      {"2>/dev/tty, screen on another terminal", true, &other, false},
      {"screen on /dev/tty, standard error on the same terminal", false, nullptr, true},
      {"2>/dev/tty given to a program started by setsid, screen on the same terminal", true, &mine,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir_ / "state", ec);
    const int status = in_session_of(mine, [&] {
      const int dev_tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
      if (dev_tty < 0) return 91;
      const int err_fd = c.stderr_dev_tty ? dev_tty : mine.tty;
      if (::dup2(err_fd, STDERR_FILENO) != STDERR_FILENO) return 92;
      if (c.setsid_after_open) {
        // A child in a session of its own: no controlling terminal, /dev/tty still open.
        const pid_t child = ::fork();
        if (child != 0) {
          int child_status = 0;
          if (child < 0 || ::waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status))
            return 93;
          return WEXITSTATUS(child_status);
        }
        if (::setsid() < 0) ::_exit(94);
      }
      const int screen = c.screen != nullptr ? c.screen->reopen() : dev_tty;
      ScreenStderr redirect(screen);
      diag_line("[ibkr] while the screen is up");
      return redirect.redirected() ? 0 : 1;
    });
    ASSERT_GE(status, 0);
    ASSERT_LT(status, 90) << "session set-up failed: " << status;
    EXPECT_EQ(status == 0, c.redirected);
    if (c.redirected) {
      EXPECT_EQ(file_text(log()), "[ibkr] while the screen is up\n");
      EXPECT_EQ(mine.output(), "");
    } else {
      EXPECT_FALSE(fs::exists(log()));
      EXPECT_EQ(mine.output(), "[ibkr] while the screen is up\r\n");
    }
  }
}

// A state folder that cannot be made: the lines are dropped rather than drawn over the screen.
TEST_F(ScreenStderrTest, UnusableStateFolderDropsTheLines) {
  { std::ofstream(dir_ / "state") << "a file where the folder should be\n"; }
  Pty pty;
  ASSERT_GE(pty.tty, 0);
  ASSERT_EQ(::dup2(pty.tty, STDERR_FILENO), STDERR_FILENO);
  ScreenStderr redirect(pty.tty);
  EXPECT_TRUE(redirect.redirected());
  diag_line("[ibkr] dropped");
  EXPECT_EQ(pty.output(), "");
  redirect.restore();
  diag_line("[ibkr] shown");
  EXPECT_EQ(pty.output(), "[ibkr] shown\r\n");
}

}  // namespace
}  // namespace kv
