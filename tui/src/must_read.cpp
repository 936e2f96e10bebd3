#include "must_read.hpp"

#include <array>
#include <vector>

#include "toolkit/text.hpp"

namespace kv {
namespace {

// The words that must stay, from `first` through `last`; `lead` before `first` belongs to the
// same sentence and stays when there is room. The texts are the connector's and the switch
// wait's (pending_switch.cpp).
struct Phrase {
  std::string_view lead;
  std::string_view first;
  std::string_view last;
};
constexpr std::array<Phrase, 3> kPhrases{{
    {"the order ", "may have been placed", "check the orders table"},
    {"the position ", "may have been closed", "check the positions table"},
    {"", "not confirmed", "reconnect: d, then c"},
}};

// Byte offsets into the text: the sentence (lead included) starts at `sentence`; the words that
// must stay span [first, last_end).
struct Found {
  std::size_t sentence;
  std::size_t first;
  std::size_t last_end;
};

std::optional<Found> find_must_read(std::string_view text) {
  for (const Phrase& p : kPhrases) {
    const std::size_t first = text.rfind(p.first);
    if (first == std::string_view::npos) continue;
    const std::size_t last = text.find(p.last, first);
    if (last == std::string_view::npos) continue;
    std::size_t sentence = first;
    if (first >= p.lead.size() && text.substr(first - p.lead.size(), p.lead.size()) == p.lead)
      sentence = first - p.lead.size();
    return Found{sentence, first, last + p.last.size()};
  }
  return std::nullopt;
}

// Columns the front of a shortened text keeps at least: its leading "Label: " (as in "Buy error:
// "), or its first word, and then the cut mark.
std::size_t front_min(std::string_view head, bool keep_label) {
  const std::size_t colon = keep_label ? head.find(": ") : std::string_view::npos;
  const std::size_t space = head.find(' ');
  std::size_t kept = 1;  // without a word boundary, one character and the mark
  if (colon != std::string_view::npos) {
    kept = ui::text_width(head.substr(0, colon + 2));
  } else if (space != std::string_view::npos) {
    kept = ui::text_width(head.substr(0, space + 1));
  }
  return std::min(ui::text_width(head), kept + 1);
}

// The last blank of `text` that leaves room for the cut mark within `room` columns: its byte
// offset and the columns before it; none without one.
struct Blank {
  std::size_t at;
  std::size_t width;
};
std::optional<Blank> last_blank(std::string_view text, std::size_t room) {
  ui::GraphemeReader reader(text);
  ui::Grapheme g;
  std::size_t used = 0;
  std::size_t before = 0;
  std::optional<Blank> blank;
  while (reader.next(g) && used + g.width + 1 <= room) {
    if (g.text == " ") blank = Blank{before, used};
    used += g.width;
    before = reader.position();
  }
  return blank;
}

// The front of a text shortened into `room` columns: whole words, then "… " (or "…" when the
// blank does not fit); without a word that fits, cut anywhere with the cut mark.
std::string shorten_front(std::string_view head, std::size_t room) {
  if (ui::text_width(head) <= room) return std::string(head);
  const std::optional<Blank> blank = last_blank(head, room);
  if (!blank) return ui::fit_width(head, room);
  std::string out(head.substr(0, blank->at + 1));
  out += ui::kCutMark;
  if (blank->width + 3 <= room) out += ' ';
  return out;
}

// The end of a text shortened into `room` columns: whole words and the cut mark.
std::string shorten_back(std::string_view tail, std::size_t room) {
  if (ui::text_width(tail) <= room) return std::string(tail);
  if (room == 0) return {};
  const std::optional<Blank> blank = last_blank(tail, room);
  return std::string(tail.substr(0, blank ? blank->at : 0)) + std::string(ui::kCutMark);
}

// `text` with [from, to) whole and the front shortened into what is left, the back after it;
// none when the front cannot keep its label (`keep_label`) or first word.
std::optional<std::string> keep_span(std::string_view text, std::size_t from, std::size_t to,
                                     std::size_t width, bool keep_label) {
  const std::string_view head = text.substr(0, from);
  const std::string_view kept = text.substr(from, to - from);
  const std::string_view tail = text.substr(to);
  const std::size_t need = ui::text_width(kept) + (tail.empty() ? 0 : 1);
  if (need > width) return std::nullopt;
  const std::size_t head_room = width - need;
  if (head_room < front_min(head, keep_label)) return std::nullopt;
  std::string out = shorten_front(head, head_room);
  out += kept;
  out += shorten_back(tail, width - ui::text_width(out));
  return out;
}

}  // namespace

std::string fit_must_read(std::string_view text, std::size_t width) {
  if (ui::text_width(text) <= width) return std::string(text);
  const std::optional<Found> found = find_must_read(text);
  if (!found) return ui::fit_width(text, width);
  // Widest first: the sentence to the end, the sentence through the last must-read word, the
  // must-read words alone; each first with the label before it, then without.
  const std::array<std::pair<std::size_t, std::size_t>, 3> spans{{
      {found->sentence, text.size()},
      {found->sentence, found->last_end},
      {found->first, found->last_end},
  }};
  for (bool keep_label : {true, false}) {
    for (const auto& [from, to] : spans) {
      if (std::optional<std::string> out = keep_span(text, from, to, width, keep_label))
        return *out;
    }
  }
  return ui::fit_width(text, width);
}

std::optional<MustReadSplit> split_must_read(std::string_view text) {
  const std::optional<Found> found = find_must_read(text);
  if (!found) return std::nullopt;
  std::string_view cause = text.substr(0, found->sentence);
  while (cause.ends_with(' ')) cause.remove_suffix(1);
  if (cause.empty()) return std::nullopt;
  return MustReadSplit{cause, text.substr(found->sentence)};
}

}  // namespace kv
