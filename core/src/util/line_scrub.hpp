#pragma once
// Hiding a secret in the diagnostic and debug-log lines a thread writes: while a scope lives, its
// scrubber rewrites every line written from that thread (the lines a connect writes from the
// replies it gets).

#include <string>
#include <string_view>

namespace kv {

class LineScrubber {
 public:
  virtual ~LineScrubber() = default;
  // `line` with what must not be shown replaced.
  virtual std::string scrub(std::string_view line) const = 0;
};

class DiagScrubScope {
 public:
  explicit DiagScrubScope(const LineScrubber& scrubber);
  ~DiagScrubScope();
  DiagScrubScope(const DiagScrubScope&) = delete;
  DiagScrubScope& operator=(const DiagScrubScope&) = delete;

 private:
  const LineScrubber* previous_;
};

// The scrubber of the innermost scope on this thread, or none.
const LineScrubber* diag_thread_scrubber();

// The first `max_chars` characters of `text` for a line, this thread's secret hidden before the
// cut: a cut through the secret would leave a part of it that no scrubber knows afterwards.
std::string scrubbed_prefix(std::string_view text, std::size_t max_chars);

}  // namespace kv
