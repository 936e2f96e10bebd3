#pragma once
// Driving an App with key presses as the main loop would, for the popup tests.

#include <memory>
#include <string_view>

#include "app.hpp"
#include "test_broker_testlib.hpp"
#include "toolkit/keys.hpp"

namespace kv::test {

// A fresh App (dxTrade settings, empty form) connected to `broker`.
App connected_app(const std::shared_ptr<RecordingBroker>& broker);

// Each character of `text` as one key press through the key dispatch of the current mode.
void type_text(App& app, std::u32string_view text);
void press(App& app, ui::KeyCode code, ui::Modifiers modifiers = ui::Modifiers::None);
void press_char(App& app, char32_t c, ui::Modifiers modifiers = ui::Modifiers::None);

}  // namespace kv::test
