#pragma once
// Drawing the whole screen from the App, into a cell buffer (the terminal back end copies it).

#include <cstddef>
#include <limits>

#include "app.hpp"
#include "cut_text_log.hpp"
#include "toolkit/buffer.hpp"
#include "toolkit/rect.hpp"
#include "toolkit/text.hpp"

namespace kv {

// Draws the main screen (and, outside Mode::Main, the popup over it). Changes nothing in the App
// but the first visible rows of the two table views. Returns the status text and popup message
// when they could not be shown whole.
CutTexts render(ui::Buffer& buf, ui::Rect area, App& app);

// The pieces of the main screen, one line each.
ui::Line header_line(const App& app);
ui::Line quote_line(const App& app);
// The status text takes at most `status_room` columns (between its leading blank and the blank
// before the version); a longer one is cut and ends with the cut mark (its must-read words kept,
// must_read.hpp).
ui::Line bottom_line(const App& app,
                     std::size_t status_room = std::numeric_limits<std::size_t>::max());
void render_metrics(ui::Buffer& buf, ui::Rect area, const App& app);
void render_positions_table(ui::Buffer& buf, ui::Rect area, App& app);
void render_orders_table(ui::Buffer& buf, ui::Rect area, App& app);

// Border colour and title of the two tables, after the focus.
ui::Style table_border_style(bool focused);

}  // namespace kv
