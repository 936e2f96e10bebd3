#include "must_read.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "toolkit/text.hpp"
#include "util/json.hpp"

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

std::string fit_around_must_read(std::string_view text, std::size_t width) {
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

// Where the URL of an HTTP error ("HTTP 400 from URL: reason", as core_error_from_http writes
// it) lies in a text: its bytes, without the colon that ends it. Only the first "HTTP nnn from "
// is looked at, so a text is read once.
struct UrlAt {
  std::size_t at;
  std::size_t size;
};
std::optional<UrlAt> find_http_url(std::string_view text) {
  constexpr std::string_view kHttp = "HTTP ";
  constexpr std::string_view kFrom = " from ";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t pos = text.find(kHttp); pos != std::string_view::npos;
       pos = text.find(kHttp, pos + 1)) {
    std::size_t at = pos + kHttp.size();
    if (text.size() < at + 3 + kFrom.size()) return std::nullopt;
    if (!digit(text[at]) || !digit(text[at + 1]) || !digit(text[at + 2]) ||
        text.substr(at + 3, kFrom.size()) != kFrom)
      continue;
    at += 3 + kFrom.size();
    const std::size_t end = text.find(' ', at);  // a URL holds no blank
    if (end == std::string_view::npos || end < at + 2 || text[end - 1] != ':') return std::nullopt;
    const std::string_view url = text.substr(at, end - 1 - at);
    if (url.find("://") == std::string_view::npos) return std::nullopt;
    return UrlAt{at, url.size()};
  }
  return std::nullopt;
}

// Shorter forms of a URL, longest first: its path without the origin ("…/api/orders/single"),
// the path's last segment ("…/single"), the cut mark alone. A query is left out.
std::vector<std::string> shorter_urls(std::string_view url) {
  std::vector<std::string> forms;
  const std::size_t slash = url.find('/', url.find("://") + 3);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with('/')) path.remove_suffix(1);
  if (!path.empty()) {
    forms.push_back(std::string(ui::kCutMark) + std::string(path));
    if (const std::size_t last = path.rfind('/'); last != 0)
      forms.push_back(std::string(ui::kCutMark) + std::string(path.substr(last)));
  }
  forms.emplace_back(ui::kCutMark);
  return forms;
}

// The start of `text` in at most `bytes` bytes, not ending inside a UTF-8 character.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
    --end;
  return text.substr(0, end);
}

// The words of a server's JSON error reply ({"errorCode":…,"description":"Insufficient funds"}):
// its "description", else its "message", else its "errorCode"; none for any other reply.
std::optional<std::string> json_reply_reason(std::string_view reply) {
  if (!reply.starts_with('{')) return std::nullopt;
  const std::optional<JsonValue> parsed = parse_json_quietly(reply);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const char* key : {"description", "message", "errorCode"}) {
    const auto it = parsed->find(key);
    if (it != parsed->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::string fit_must_read(std::string_view text, std::size_t width) {
  if (ui::text_width(text) <= width) return std::string(text);
  // The URL is the least of what an HTTP error says to the trader: it goes first (the diagnostic
  // line has it whole).
  const std::optional<UrlAt> url = find_http_url(text);
  if (!url) return fit_around_must_read(text, width);
  const std::string_view head = text.substr(0, url->at);
  const std::string_view after_url = text.substr(url->at + url->size);  // ": reply"
  std::string shorter;
  auto with_url = [&](const std::string& form, std::string_view rest) {
    shorter.assign(head);
    shorter += form;
    shorter += rest;
    return ui::text_width(shorter) <= width;
  };
  const std::vector<std::string> forms = shorter_urls(text.substr(url->at, url->size));
  for (const std::string& form : forms) {
    if (with_url(form, after_url)) return shorter;
  }
  // A JSON reply that still does not fit gives way to its words, so the reason is read first.
  if (const std::optional<std::string> reason = json_reply_reason(after_url.substr(2))) {
    const std::string rest = ": " + *reason;
    for (const std::string& form : forms) {
      if (with_url(form, rest)) return shorter;
    }
  }
  return fit_around_must_read(shorter, width);
}

std::string bound_must_read(std::string_view text, std::size_t max_bytes) {
  max_bytes = std::max<std::size_t>(max_bytes, 64);
  if (text.size() <= max_bytes) return std::string(text);
  const std::string_view mark = ui::kCutMark;
  // What stays whole at the end, at most half the room: the must-read sentence, or its words up
  // to the last that must stay (`kept_cut`: the sentence went on).
  std::string_view kept;
  bool kept_cut = false;
  std::size_t from = text.size();
  if (const std::optional<Found> found = find_must_read(text)) {
    const std::size_t half = max_bytes / 2;
    if (text.size() - found->sentence <= half) {
      kept = text.substr(found->sentence);
    } else if (found->last_end - found->sentence + mark.size() <= half) {
      kept = text.substr(found->sentence, found->last_end - found->sentence);
      kept_cut = true;
    }
    if (!kept.empty()) from = found->sentence;
  }
  const std::string_view head = text.substr(0, from);
  const std::size_t tail = kept.size() + (kept_cut ? mark.size() : 0);
  std::string out;
  if (head.size() + tail <= max_bytes) {
    out = head;  // only what followed the must-read words was too long
  } else {
    out = utf8_prefix_bytes(head, max_bytes - tail - mark.size() - (kept.empty() ? 0 : 1));
    out += mark;
    if (!kept.empty()) out += ' ';
  }
  out += kept;
  if (kept_cut) out += mark;
  return out;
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
