#pragma once
// A few messages hold words the trader must read even on a small screen: that an order whose
// reply never came may have been placed and the orders table must be checked before sending
// again, or how to leave a switch the broker never confirmed. Cut at the end like any other text,
// those words are the first to go. Here such a message that does not fit keeps them whole and
// shortens what is around them (the technical cause first), each cut marked with the cut mark;
// every other text is cut at the end as before. The whole text still goes to the diagnostic line.
//
// An HTTP error ("HTTP 400 from http://host:port/api/orders/single: Insufficient funds") that
// does not fit gives up its URL first (to its path, its last segment, then the cut mark alone),
// so that the status and the start of the server's reason show.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// `text` in at most `width` columns: whole when it fits; otherwise with its HTTP error's URL
// shortened as far as needed, and then, with a must-read part, that part whole and the text
// around it shortened (the front at a word, keeping a leading "Label: " when there is room), or
// else cut at the end (ui::fit_width).
std::string fit_must_read(std::string_view text, std::size_t width);

// `text` in at most `max_bytes` bytes (at least 64), for a text kept to be shown: whole when it
// fits; otherwise its must-read part whole at the end (with the rest of its sentence when there
// is room, else the cut mark after the words that must stay) and the cause before it cut, marked
// with the cut mark; without a must-read part, its start and the cut mark. Cut between UTF-8
// characters. One pass over `text`.
std::string bound_must_read(std::string_view text, std::size_t max_bytes);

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
