/*
 * Splits a height into rows in four passes over the constraints. Each pass draws from one shared
 * remaining count through take(), and the areas are then stacked down from area.y.
 */
#include "toolkit/layout.hpp"

#include <algorithm>

namespace kv::ui {

std::vector<Rect> split_vertical(Rect area, std::initializer_list<Constraint> constraints) {
  return split_vertical(area, std::vector<Constraint>(constraints));
}

std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints) {
  using Kind = Constraint::Kind;
  const std::size_t n = constraints.size();
  std::vector<std::uint32_t> rows(n, 0);
  std::uint32_t remaining = area.height;
  // take() grants min(want, remaining), so a constraint reached after the height is spent gets 0
  // rows.
  auto take = [&](std::uint32_t want) {
    const std::uint32_t got = std::min(want, remaining);
    remaining -= got;
    return got;
  };

  for (std::size_t i = 0; i < n; ++i) {
    if (constraints[i].kind == Kind::Length) rows[i] = take(constraints[i].value);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (constraints[i].kind == Kind::Min) rows[i] = take(constraints[i].value);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (constraints[i].kind == Kind::Percentage) {
      // The share is of the whole height, not of what is left, rounded half up: 60% of 23 is (1380
      // + 50) / 100 = 14 and 40% is 9, which fills 23.
      rows[i] = take((std::uint32_t{area.height} * constraints[i].value + 50) / 100);
    }
  }
  // With two percentage(33) on height 10, each gets (330 + 50) / 100 = 3 and the last takes the 4
  // left over, giving 3 and 7. With neither a Min nor a Percentage, leftover rows stay below the
  // last area.
  if (remaining > 0) {
    auto first_min = std::find_if(constraints.begin(), constraints.end(),
                                  [](const Constraint& c) { return c.kind == Kind::Min; });
    auto last_pct = std::find_if(constraints.rbegin(), constraints.rend(),
                                 [](const Constraint& c) { return c.kind == Kind::Percentage; });
    if (first_min != constraints.end()) {
      rows[static_cast<std::size_t>(first_min - constraints.begin())] += remaining;
    } else if (last_pct != constraints.rend()) {
      rows[n - 1 - static_cast<std::size_t>(last_pct - constraints.rbegin())] += remaining;
    }
  }

  std::vector<Rect> out;
  out.reserve(n);
  std::uint32_t y = area.y;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(Rect{area.x, static_cast<std::uint16_t>(y), area.width,
                       static_cast<std::uint16_t>(rows[i])});
    y += rows[i];
  }
  return out;
}

}  // namespace kv::ui
