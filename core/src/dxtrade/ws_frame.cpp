#include "dxtrade/ws_frame.hpp"

#include <fmt/format.h>

#include <utility>

#include "dxtrade/ws_envelope.hpp"
#include "model/debug.hpp"
#include "util/diag.hpp"
#include "util/json_writer.hpp"
#include "util/line_scrub.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

bool is_length_prefix(std::string_view piece) {
  for (char c : piece)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_hex_or_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// Only the length and the character set are checked, not where the hyphens sit.
bool looks_like_tracking_id(std::string_view piece) {
  if (piece.size() != 36) return false;
  for (char c : piece)
    if (!is_hex_or_dash(c)) return false;
  return true;
}

void report_unreadable(std::string_view piece, std::string_view error) {
  if (!debug_enabled()) return;
  if (piece.front() == '{') {
    diag_line(fmt::format("[ws] Failed to parse envelope: {} | raw: {}", error,
                          scrubbed_prefix(piece, 300)));
  } else {
    diag_line(fmt::format("[ws] Non-JSON frame part ({} chars): {}", piece.size(),
                          scrubbed_prefix(piece, 200)));
  }
}

void decode_piece(std::string_view piece, DecodedFrame& frame) {
  if (piece.empty() || is_length_prefix(piece)) return;
  if (!frame.tracking_id && looks_like_tracking_id(piece)) {
    frame.tracking_id = std::string(piece);
    return;
  }
  auto envelope = read_ws_envelope(piece);
  if (!envelope) {
    report_unreadable(piece, envelope.error());
    return;
  }
  if (debug_enabled()) {
    diag_line(fmt::format("[ws] Got message type={} accountId={}", envelope->type,
                          json_compact_text(envelope->accountId)));
  }
  frame.messages.push_back(decode_ws_message(std::move(*envelope)));
}

}  // namespace

DecodedFrame decode_ws_frame(std::string_view text) {
  DecodedFrame frame;
  // The split on "|" alone decides where a message ends; the length prefixes are not trusted.
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      decode_piece(text.substr(start), frame);
      break;
    }
    decode_piece(text.substr(start, bar - start), frame);
    start = bar + 1;
  }
  return frame;
}

}  // namespace kv
