#pragma once
// A rectangle of terminal cells: column x, row y (both from 0 at the top left), width and height.
// Sizes are 16-bit like terminal sizes; every helper saturates rather than wrapping.

#include <algorithm>
#include <cstdint>

namespace kv::ui {

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  constexpr bool empty() const { return width == 0 || height == 0; }
  constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
  // One past the last column / row, computed wide so that x + width never wraps.
  constexpr std::uint32_t right() const { return std::uint32_t{x} + width; }
  constexpr std::uint32_t bottom() const { return std::uint32_t{y} + height; }

  constexpr bool contains(std::uint32_t cx, std::uint32_t cy) const {
    return cx >= x && cx < right() && cy >= y && cy < bottom();
  }

  // The rectangle shrunk by `m` cells on every side (empty when too small).
  constexpr Rect inner(std::uint16_t m = 1) const {
    const std::uint32_t twice = 2u * m;
    if (width < twice || height < twice) {
      return Rect{static_cast<std::uint16_t>(std::min<std::uint32_t>(x + m, 0xFFFF)),
                  static_cast<std::uint16_t>(std::min<std::uint32_t>(y + m, 0xFFFF)), 0, 0};
    }
    return Rect{static_cast<std::uint16_t>(x + m), static_cast<std::uint16_t>(y + m),
                static_cast<std::uint16_t>(width - twice),
                static_cast<std::uint16_t>(height - twice)};
  }

  // The part of this rectangle that lies inside `other`.
  constexpr Rect intersect(const Rect& other) const {
    const std::uint32_t x0 = std::max<std::uint32_t>(x, other.x);
    const std::uint32_t y0 = std::max<std::uint32_t>(y, other.y);
    const std::uint32_t x1 = std::min(right(), other.right());
    const std::uint32_t y1 = std::min(bottom(), other.bottom());
    if (x1 <= x0 || y1 <= y0)
      return Rect{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), 0, 0};
    return Rect{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0),
                static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0)};
  }

  // Row `i` of this rectangle as a one-row rectangle (empty when out of range).
  constexpr Rect row(std::uint16_t i) const {
    if (i >= height) return Rect{x, y, width, 0};
    return Rect{x, static_cast<std::uint16_t>(y + i), width, 1};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace kv::ui
