#include "util/line_scrub.hpp"

namespace kv {
namespace {

thread_local const LineScrubber* t_scrubber = nullptr;

}  // namespace

DiagScrubScope::DiagScrubScope(const LineScrubber& scrubber) : previous_(t_scrubber) {
  t_scrubber = &scrubber;
}

DiagScrubScope::~DiagScrubScope() { t_scrubber = previous_; }

const LineScrubber* diag_thread_scrubber() { return t_scrubber; }

}  // namespace kv
