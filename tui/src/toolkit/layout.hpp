#pragma once
// Splitting an area top to bottom into rows of areas.
//
//   auto [header, body, footer] = split_vertical<3>(area, {length(1), min(6), length(1)});
//
// Rows are handed out in this order: every Length first (in list order, as long as rows remain),
// then every Min its minimum, then every Percentage its share of the whole height (rounded to the
// nearest row). Rows still left over go to the first Min, or, when there is none, to the last
// Percentage. So fixed rows survive the longest on a small screen, and a 40/60 split of an odd
// height fills the area.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "toolkit/rect.hpp"

namespace kv::ui {

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Percentage };
  Kind kind;
  std::uint16_t value;
};

constexpr Constraint length(std::uint16_t rows) { return {Constraint::Kind::Length, rows}; }
constexpr Constraint min(std::uint16_t rows) { return {Constraint::Kind::Min, rows}; }
constexpr Constraint percentage(std::uint16_t pct) {
  return {Constraint::Kind::Percentage, pct > 100 ? std::uint16_t{100} : pct};
}

// One area per constraint, stacked from the top of `area`, each as wide as `area`.
std::vector<Rect> split_vertical(Rect area, std::initializer_list<Constraint> constraints);
std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints);

// The same with a fixed count, for structured bindings.
template <std::size_t N>
std::array<Rect, N> split_vertical(Rect area, const std::array<Constraint, N>& constraints) {
  const auto v =
      split_vertical(area, std::vector<Constraint>(constraints.begin(), constraints.end()));
  std::array<Rect, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = v[i];
  return out;
}

}  // namespace kv::ui
