#pragma once
// A few messages hold words the trader must read even on a small screen: that an order whose
// reply never came may have been placed and the orders table must be checked before sending
// again, or how to leave a switch the broker never confirmed. Cut at the end like any other text,
// those words are the first to go. Here such a message that does not fit keeps them whole and
// shortens what is around them (the technical cause first), each cut marked with the cut mark;
// every other text is cut at the end as before. The whole text still goes to the diagnostic line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// `text` in at most `width` columns: whole when it fits; with a must-read part, that part whole
// and the text around it shortened (the front at a word, keeping a leading "Label: " when there
// is room); otherwise ui::fit_width.
std::string fit_must_read(std::string_view text, std::size_t width);

// A text with a must-read part, split before that part's sentence: the cause ("Buy error: HTTP
// error: Connection closed without a reply —") and the warning ("the order may have been placed;
// check the orders table before sending again"), for a message that may take two lines. None
// for a text without one, or one whose must-read sentence starts it. Both views point into `text`.
struct MustReadSplit {
  std::string_view cause;
  std::string_view warning;
};
std::optional<MustReadSplit> split_must_read(std::string_view text);

}  // namespace kv
