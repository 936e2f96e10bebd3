// The ncurses back end on a real pseudo-terminal: a child process owns the terminal side, this
// process plays the user (writes keys, resizes the window) and reads what reached the screen.

#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/paragraph.hpp"
#include "toolkit/terminal.hpp"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;

// A child process on a new pseudo-terminal running `body`; what the body reports goes back line by
// line through a pipe, the terminal output through the pty master.
class PtyChild {
 public:
  PtyChild(std::uint16_t cols, std::uint16_t rows, const std::function<void(int report_fd)>& body,
           const char* term = "xterm-256color") {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    winsize ws{rows, cols, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      close(fds[0]);
      setenv("TERM", term, 1);
      setlocale(LC_CTYPE, "C.UTF-8");
      body(fds[1]);
      // Skip static destructors and the leak check: ncurses keeps its terminal data for good.
      _exit(0);
    }
    close(fds[1]);
    report_ = fds[0];
  }
  ~PtyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    close(report_);
  }

  int master() const { return master_; }
  void signal(int sig) { ASSERT_EQ(kill(pid_, sig), 0); }
  // Hangs up the terminal, as when its window is closed.
  void hang_up() {
    close(master_);
    master_ = -1;
  }

  // Reads pending terminal output into screen_bytes() (without blocking for long).
  void drain(std::chrono::milliseconds wait = 50ms) {
    char buf[4096];
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, static_cast<int>(wait.count())) == 1) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
    }
  }
  const std::string& screen_bytes() const { return output_; }

  void send(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The next line the child reported; empty after a time-out or when the child is gone.
  std::string next_report(std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      drain(0ms);  // keep the child from blocking on a full terminal
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return {};
      pollfd p{report_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min(left, 20ms).count())) != 1) continue;
      char buf[256];
      const ssize_t n = read(report_, buf, sizeof buf);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits for the child to end; its exit status.
  int wait() {
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      drain(0ms);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        drain(0ms);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
  std::string output_;
  std::string pending_;
};

void report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
}

std::string describe(const Event& ev) {
  if (std::holds_alternative<ResizeEvent>(ev)) return "resize";
  if (const auto* paste = std::get_if<PasteEvent>(&ev)) {
    std::string out = "paste ";
    for (char32_t c : paste->text) {
      if (c < 0x20) {
        out += '^';
        out += static_cast<char>(c + 0x40);
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += "U+" + std::to_string(static_cast<unsigned>(c));
      }
    }
    return out;
  }
  const auto& k = std::get<KeyEvent>(ev);
  std::string out;
  if (has(k.modifiers, Modifiers::Control)) out += "C-";
  if (has(k.modifiers, Modifiers::Alt)) out += "M-";
  if (has(k.modifiers, Modifiers::Shift)) out += "S-";
  static const char* names[] = {"char",   "Enter",    "Esc",    "Tab",    "BackTab", "Backspace",
                                "Up",     "Down",     "Left",   "Right",  "Home",    "End",
                                "PageUp", "PageDown", "Delete", "Insert", "F"};
  if (k.code == KeyCode::Char) {
    if (k.ch < 0x80) {
      out += static_cast<char>(k.ch);
    } else {
      out += "U+" + std::to_string(static_cast<unsigned>(k.ch));
    }
  } else {
    out += names[static_cast<int>(k.code)];
    if (k.code == KeyCode::F) out += std::to_string(k.function);
  }
  return out;
}

TEST(Terminal, DrawsOnlyChangedCellsAndRestoresTheTerminalOnRelease) {
  PtyChild child(40, 10, [](int out) {
    auto term = Terminal::open();
    if (!term) return report(out, "open failed: " + term.error().text);
    auto& t = **term;
    report(out, "size " + std::to_string(t.size().width) + "x" + std::to_string(t.size().height));
    auto frame = [](const char* text) {
      return [text](Buffer& buf) {
        Paragraph(Line{{text, fg_bg(Color::White, Color::Blue).with_bold()}, {" 中", {}}})
            .render(buf.area(), buf);
      };
    };
    if (!t.draw(frame("hello"))) return report(out, "draw failed");
    report(out, "first " + std::to_string(t.last_cells_written()));
    (void)t.draw(frame("hello"));
    report(out, "same " + std::to_string(t.last_cells_written()));
    (void)t.draw(frame("hellO"));
    report(out, "one " + std::to_string(t.last_cells_written()));
    t.release();
    report(out, "released");
  });
  termios before{};
  ASSERT_EQ(tcgetattr(child.master(), &before), 0);
  EXPECT_EQ(child.next_report(), "size 40x10");
  // Every cell of the first frame is written (the continuation cell of 中 is not a cell of its
  // own).
  EXPECT_EQ(child.next_report(), "first 399");
  EXPECT_EQ(child.next_report(), "same 0");
  EXPECT_EQ(child.next_report(), "one 1");
  EXPECT_EQ(child.next_report(), "released");
  EXPECT_EQ(child.wait(), 0);

  const std::string& out = child.screen_bytes();
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos) << "alternate screen entered";
  EXPECT_NE(out.find("hello"), std::string::npos);
  EXPECT_NE(out.find("中"), std::string::npos);
  EXPECT_NE(out.find("O"), std::string::npos);
  // Bracketed paste on while the screen is up, off again at the end.
  const auto paste_on = out.find("\x1b[?2004h");
  const auto paste_off = out.rfind("\x1b[?2004l");
  ASSERT_NE(paste_on, std::string::npos) << "bracketed paste turned on";
  ASSERT_NE(paste_off, std::string::npos) << "bracketed paste turned off";
  EXPECT_GT(paste_off, out.rfind("\x1b[?2004h"));
  const auto left = out.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos) << "alternate screen left";
  const auto hidden = out.rfind("\x1b[?25l");
  const auto shown = out.rfind("\x1b[?25h");
  ASSERT_NE(shown, std::string::npos);
  EXPECT_TRUE(hidden == std::string::npos || shown > hidden) << "cursor shown again";
  // Raw mode is off again: line input and echo as before the program started.
  termios after{};
  ASSERT_EQ(tcgetattr(child.master(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_NE(after.c_lflag & ICANON, 0u);
}

TEST(Terminal, ReadsKeysResizesAndTimesOut) {
  PtyChild child(80, 24, [](int out) {
    auto term = Terminal::open();
    if (!term) return report(out, "open failed: " + term.error().text);
    auto& t = **term;
    (void)t.draw([](Buffer&) {});
    // A read with nothing waiting comes back empty: at once with no time-out, else after it.
    const auto at_once = std::chrono::steady_clock::now();
    auto nothing = t.read_event(0ms);
    if (!nothing || *nothing || std::chrono::steady_clock::now() - at_once > 50ms) {
      report(out, "zero time-out waited");
    }
    const auto start = std::chrono::steady_clock::now();
    auto none = t.read_event(100ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    report(out, std::string(none && !*none ? "empty" : "not empty") +
                    (waited >= 90ms ? " after waiting" : " too early"));
    for (int i = 0; i < 40; ++i) {
      auto ev = t.read_event(3000ms);
      if (!ev) return report(out, "error " + ev.error().text);
      if (!*ev) continue;
      const std::string text = describe(**ev);
      if (text == "resize") {
        (void)t.draw([](Buffer& buf) { buf.set_string(0, 0, "x", Style{}, 1); });
        report(out, "resize " + std::to_string(t.size().width) + "x" +
                        std::to_string(t.size().height) + " " +
                        std::to_string(t.last_cells_written()));
        continue;
      }
      report(out, text);
      if (text == "C-c") break;
    }
    t.release();
  });
  EXPECT_EQ(child.next_report(), "empty after waiting");

  struct Case {
    std::string_view bytes;
    const char* want;
  } cases[] = {
      {"q", "q"},
      {"C", "S-C"},
      {"\r", "Enter"},
      {"\t", "Tab"},
      {"\x1b[Z", "S-BackTab"},
      {"\x7f", "Backspace"},
      {"\x08", "C-h"},
      {"\x1bOA", "Up"},
      {"\x1b[1;5A", "C-Up"},
      {"\x1b[1;3D", "M-Left"},
      {"\x1bOP", "F1"},
      {"\xc3\xa9", "U+233"},
      {"\xc3\x89", "S-U+201"},
      {"\x1bq", "M-q"},
      {"\x1b"
       "C",
       "M-S-C"},
      {"\x1b\r", "M-Enter"},
      {"\x1b", "Esc"},  // alone: decided after the escape delay
      {"\x1b\x1b", "M-Esc"},
      {"\x13", "C-s"},
  };
  for (const auto& c : cases) {
    child.send(c.bytes);
    EXPECT_EQ(child.next_report(), c.want) << "bytes for " << c.want;
  }

  winsize ws{30, 100, 0, 0};
  ASSERT_EQ(ioctl(child.master(), TIOCSWINSZ, &ws), 0);
  // After a resize every cell of the new size is written again.
  EXPECT_EQ(child.next_report(), "resize 100x30 3000");

  child.send("\x03");
  EXPECT_EQ(child.next_report(), "C-c");  // raw mode: no signal
  EXPECT_EQ(child.wait(), 0);
}

TEST(Terminal, UnknownTerminalTypeIsAnError) {
  PtyChild child(40, 10, [](int out) {
    auto term = Terminal::open("no-such-terminal-type", stdout, stdin);
    report(out, term ? "opened" : term.error().text);
  });
  EXPECT_EQ(child.next_report(), "cannot open the terminal (is TERM set to a known type?)");
  EXPECT_EQ(child.wait(), 0);
}

// Input that is a file (here /dev/null) is always "ready" yet never yields a key: reading must
// report it as closed instead of returning "no key" forever, which would spin the main loop.
TEST(Terminal, InputFromAFileAtItsEndIsClosed) {
  PtyChild child(40, 10, [](int out) {
    std::FILE* in = std::fopen("/dev/null", "r");
    auto term = Terminal::open("xterm-256color", stdout, in);
    if (!term) {
      report(out, term.error().text);
      return;
    }
    auto ev = (*term)->read_event(std::chrono::milliseconds(50));
    report(out, ev ? "no error" : ev.error().text);
    (*term)->release();
  });
  EXPECT_EQ(child.next_report(), "the terminal input was closed");
  EXPECT_EQ(child.wait(), 0);
}

// The palette reaches the terminal as its own colour numbers: Gray (7) and White (15) differ, and
// a terminal with 8 colours shows the bright half as bold basic colours.
TEST(Terminal, PaletteColoursOnTerminalsWith256And8Colours) {
  struct Case {
    const char* term;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      // Bright colours as themselves, and nothing turned bold.
      {"xterm-256color", {"\x1b[37m", "\x1b[97m", "\x1b[90m", "\x1b[44m"}, {"\x1b[0;1m"}},
      // White is bold Gray, DarkGray bold Black.
      {"xterm", {"\x1b[37m", "\x1b[30m", "\x1b[44m", "\x1b[0;1m"}, {"\x1b[97m", "\x1b[90m"}},
  };
  for (const auto& c : cases) {
    PtyChild child(
        20, 3,
        [](int out) {
          auto term = Terminal::open();
          if (!term) return report(out, "open failed: " + term.error().text);
          (void)(*term)->draw([](Buffer& buf) {
            buf.set_string(0, 0, "gray", fg(Color::Gray), 20);
            buf.set_string(0, 1, "white", fg_bg(Color::White, Color::Blue), 20);
            buf.set_string(0, 2, "dark", fg(Color::DarkGray), 20);
          });
          (*term)->release();
          report(out, "done");
        },
        c.term);
    EXPECT_EQ(child.next_report(), "done") << c.term;
    EXPECT_EQ(child.wait(), 0);
    const std::string& bytes = child.screen_bytes();
    for (const auto& s : c.present) {
      EXPECT_NE(bytes.find(s), std::string::npos) << c.term << " lacks " << s.substr(1);
    }
    for (const auto& s : c.absent) {
      EXPECT_EQ(bytes.find(s), std::string::npos) << c.term << " has " << s.substr(1);
    }
  }
}

// Reads events until `last` and reports each; the terminal as it is in the main loop.
void report_events_until(int out, const std::string& last) {
  auto term = Terminal::open();
  if (!term) return report(out, "open failed: " + term.error().text);
  auto& t = **term;
  (void)t.draw([](Buffer&) {});
  report(out, "ready");
  for (int i = 0; i < 100; ++i) {
    auto ev = t.read_event(3000ms);
    if (!ev) return report(out, "error " + ev.error().text);
    if (!*ev) continue;
    const std::string text = describe(**ev);
    report(out, text);
    if (text == last) break;
  }
  t.release();
}

// A bracketed paste is text: its line breaks, Tab and the keys its bytes spell are no keys, and
// its markers never show up as Alt+[ and digits. Keys before and after it decode as ever.
TEST(Terminal, BracketedPasteArrivesAsTextNeverAsKeys) {
  PtyChild child(80, 24, [](int out) { report_events_until(out, "C-c"); });
  ASSERT_EQ(child.next_report(), "ready");
  struct Case {
    std::string_view bytes;
    const char* want;
  } cases[] = {
      {"\x1b[200~5\r7\x1b[201~", "paste 5^M7"},
      {"\x1b[200~AAPL\n\x1b[201~", "paste AAPL^J"},
      {"\x1b[200~a\x1bOAb\tc\x1b[201~", "paste ab^Ic"},
      {"\x1b[200~\xc3\xa9\x1b[201~", "paste U+233"},
      // Split by the terminal: each part as it comes, the end marker still ending it.
      {"\x1b[200~12", "paste 12"},
      {"34\x1b[201~", "paste 34"},
      // A paste that is only markers is nothing.
      {"\x1b[200~\x1b[201~x", "x"},
      // An end marker alone (its paste already given up) is no key either.
      {"\x1b[201~z", "z"},
      {"\r", "Enter"},
      {"\x1bq", "M-q"},
      {"\x1b", "Esc"},
  };
  for (const auto& c : cases) {
    child.send(c.bytes);
    EXPECT_EQ(child.next_report(), c.want);
  }
  child.send("\x03");
  EXPECT_EQ(child.next_report(), "C-c");
  EXPECT_EQ(child.wait(), 0);
}

// A paste whose end marker never comes ends once nothing has come for a while: the keys after
// that are keys again (an Enter is Enter), not more pasted text for ever. Waiting for the pause
// to end is a wait, not a spin of empty reads.
TEST(Terminal, PasteWithoutEndMarkerEndsWhenInputPauses) {
  PtyChild child(80, 24, [](int out) {
    auto term = Terminal::open();
    if (!term) return report(out, "open failed: " + term.error().text);
    report(out, "ready");
    int empty = 0;
    for (int i = 0; i < 1000; ++i) {
      auto ev = (*term)->read_event(3000ms);
      if (!ev) return report(out, "error " + ev.error().text);
      if (!*ev) {
        ++empty;
        continue;
      }
      const std::string text = describe(**ev);
      report(out, empty > 3 ? text + " after " + std::to_string(empty) + " empty reads" : text);
      if (text == "Enter") break;
    }
    (*term)->release();
  });
  ASSERT_EQ(child.next_report(), "ready");
  child.send("\x1b[200~9\r");
  EXPECT_EQ(child.next_report(), "paste 9^M");
  // Within the pause a key is still pasted text.
  std::this_thread::sleep_for(Terminal::kPasteIdle / 4);
  child.send("\r");
  EXPECT_EQ(child.next_report(), "paste ^M");
  std::this_thread::sleep_for(Terminal::kPasteIdle + 300ms);
  child.send("\r");
  EXPECT_EQ(child.next_report(), "Enter");
  EXPECT_EQ(child.wait(), 0);
}

// Of a huge paste the first kPasteKeep characters are kept; the rest is read and dropped, and the
// key after it is a key.
TEST(Terminal, HugePasteKeepsABoundedPart) {
  PtyChild child(80, 24, [](int out) {
    auto term = Terminal::open();
    if (!term) return report(out, "open failed: " + term.error().text);
    report(out, "ready");
    std::size_t pasted = 0;
    for (int i = 0; i < 1000; ++i) {
      auto ev = (*term)->read_event(3000ms);
      if (!ev || !*ev) continue;
      if (const auto* paste = std::get_if<PasteEvent>(&**ev)) {
        pasted += paste->text.size();
        continue;
      }
      report(out, "pasted " + std::to_string(pasted) + " then " + describe(**ev));
      break;
    }
    (*term)->release();
  });
  ASSERT_EQ(child.next_report(), "ready");
  child.send("\x1b[200~" + std::string(3 * Terminal::kPasteKeep, 'x') + "\x1b[201~q");
  EXPECT_EQ(child.next_report(), "pasted " + std::to_string(Terminal::kPasteKeep) + " then q");
  EXPECT_EQ(child.wait(), 0);
}

// The library's own handlers restore the terminal on an interrupt, a termination and a suspend;
// bracketed paste goes off with them, and comes back on after a suspend.
TEST(Terminal, SignalHandlersTurnBracketedPasteOff) {
  {
    PtyChild child(40, 10, [](int out) { report_events_until(out, "never"); });
    ASSERT_EQ(child.next_report(), "ready");
    child.signal(SIGTERM);
    EXPECT_NE(child.wait(), -1);
    const std::string& out = child.screen_bytes();
    const auto off = out.rfind("\x1b[?2004l");
    ASSERT_NE(off, std::string::npos) << "paste left on after SIGTERM";
    EXPECT_GT(off, out.rfind("\x1b[?2004h"));
  }
  {
    PtyChild child(40, 10, [](int out) { report_events_until(out, "q"); });
    ASSERT_EQ(child.next_report(), "ready");
    child.drain();
    const std::size_t before = child.screen_bytes().size();
    // The child leads an orphaned process group, so the stop itself does not happen: the handler
    // leaves and re-enters the screen at once.
    child.signal(SIGTSTP);
    child.drain(200ms);
    const std::string after = child.screen_bytes().substr(before);
    const auto off = after.find("\x1b[?2004l");
    ASSERT_NE(off, std::string::npos) << "paste left on while suspended";
    EXPECT_NE(after.find("\x1b[?2004h", off), std::string::npos) << "paste back on at resume";
    child.send("q");
    EXPECT_EQ(child.next_report(), "q");
    EXPECT_EQ(child.wait(), 0);
  }
}

// A terminal that goes away must end the reading with an error, not leave the loop spinning on
// empty reads.
TEST(Terminal, HangUpIsAnErrorOnRead) {
  PtyChild child(40, 10, [](int out) {
    signal(SIGHUP, SIG_IGN);
    auto term = Terminal::open();
    if (!term) return report(out, "open failed: " + term.error().text);
    report(out, "ready");
    for (int i = 0; i < 50; ++i) {
      auto ev = (*term)->read_event(100ms);
      if (!ev) return report(out, "error: " + ev.error().text);
    }
    report(out, "no error");
  });
  ASSERT_EQ(child.next_report(), "ready");
  child.hang_up();
  EXPECT_EQ(child.next_report(), "error: the terminal input was closed");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace kv::ui
