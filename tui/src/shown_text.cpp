#include "shown_text.hpp"

#include <functional>

#include "must_read.hpp"
#include "util/diag.hpp"

namespace kv::detail {

std::string bounded_shown_text(std::string_view text, ShownAt at, std::size_t& last_hash,
                               bool& cut) {
  cut = text.size() > kShownTextBound;
  if (!cut) {
    last_hash = 0;
    return std::string(text);
  }
  // The same long text set again in a row (a notice repeated) is written once.
  const std::size_t hash = std::hash<std::string_view>{}(text);
  if (hash != last_hash) {
    last_hash = hash;
    diag_line(std::string(at == ShownAt::Status ? "[status] " : "[popup] ") + std::string(text));
  }
  return bound_must_read(text, kShownTextBound);
}

}  // namespace kv::detail
