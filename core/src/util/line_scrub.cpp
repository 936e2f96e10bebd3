/*
 * Keeps the innermost scrubber in a thread-local pointer. Each scope saves the one before and
 * restores it when destroyed, so scopes on a thread must end in reverse order of creation.
 */
#include "util/line_scrub.hpp"

#include "util/utf8.hpp"

namespace kv {
namespace {

thread_local const LineScrubber* t_scrubber = nullptr;

}  // namespace

DiagScrubScope::DiagScrubScope(const LineScrubber& scrubber) : previous_(t_scrubber) {
  t_scrubber = &scrubber;
}

DiagScrubScope::~DiagScrubScope() { t_scrubber = previous_; }

const LineScrubber* diag_thread_scrubber() { return t_scrubber; }

std::string scrubbed_prefix(std::string_view text, std::size_t max_chars) {
  if (!t_scrubber) return std::string(utf8_prefix(text, max_chars));
  return std::string(utf8_prefix(t_scrubber->scrub(text), max_chars));
}

}  // namespace kv
