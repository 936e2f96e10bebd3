#pragma once
// Drawing the popups over the finished main screen: Order Entry, Switch Account and Configuration,
// each centred, cleared and framed in Cyan.

#include <cstdint>
#include <string>
#include <string_view>

#include "app.hpp"
#include "toolkit/buffer.hpp"
#include "toolkit/rect.hpp"
#include "toolkit/text.hpp"

namespace kv {

// A `width` x `height` rectangle centred in `area`, clamped to it; an odd leftover puts the extra
// column to the right and the extra row below.
ui::Rect centered_rect(std::uint16_t width, std::uint16_t height, ui::Rect area);

// One value of the Configuration form: the value with the cursor mark in `focused` style when
// `field` is the focused one, else padded to 42 characters in `normal` style.
ui::Span form_field_text(std::uint8_t focused_field, ui::Style focused, ui::Style normal,
                         std::string_view value, std::uint8_t field);

// Order Entry and Configuration return their form's message when it is cut at the popup's edge
// (it then ends with the cut mark), else an empty text.
std::string render_order_entry_popup(ui::Buffer& buf, ui::Rect screen, const App& app);
void render_switch_account_popup(ui::Buffer& buf, ui::Rect screen, const App& app);
std::string render_config_popup(ui::Buffer& buf, ui::Rect screen, const App& app);

// The popup of the App's mode, if any; returns its message when cut, as above.
std::string render_popup(ui::Buffer& buf, ui::Rect screen, const App& app);

}  // namespace kv
