#include "dxtrade/ws_frame.hpp"

#include <fmt/format.h>

#include <optional>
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

// Unreadable pieces get a line each up to this many a frame and are only counted after that: a
// frame of millions of junk pieces must not hold the reader (nor flood the log) line by line.
constexpr std::size_t kToldUnreadable = 3;

void report_unreadable(std::string_view piece, std::string_view error) {
  if (piece.front() == '{') {
    diag_line(fmt::format("[ws] Failed to parse envelope: {} | raw: {}", error,
                          scrubbed_prefix(piece, 300)));
  } else {
    diag_line(fmt::format("[ws] Non-JSON frame part ({} chars): {}", piece.size(),
                          scrubbed_prefix(piece, 200)));
  }
}

class FrameDecoder {
 public:
  void piece(std::string_view piece) {
    if (piece.empty() || is_length_prefix(piece)) return;
    if (!frame_.tracking_id && looks_like_tracking_id(piece)) {
      frame_.tracking_id = std::string(piece);
      return;
    }
    std::optional<WsEnvelope> envelope;
    if (debug_enabled() && unreadable_ < kToldUnreadable) {
      auto told = read_ws_envelope(piece);
      if (!told)
        report_unreadable(piece, told.error());
      else
        envelope = std::move(*told);
    } else {
      // Past the told ones only the count is kept, so the description is not built.
      envelope = read_ws_envelope_quietly(piece);
    }
    if (!envelope) {
      ++unreadable_;
      return;
    }
    if (debug_enabled()) {
      diag_line(fmt::format("[ws] Got message type={} accountId={}", envelope->type,
                            json_compact_text(envelope->accountId)));
    }
    frame_.messages.push_back(decode_ws_message(std::move(*envelope)));
  }

  DecodedFrame finish() && {
    if (debug_enabled() && unreadable_ > kToldUnreadable)
      diag_line(fmt::format("[ws] Unreadable frame parts: {} dropped, only the first {} shown",
                            unreadable_, kToldUnreadable));
    return std::move(frame_);
  }

 private:
  DecodedFrame frame_;
  std::size_t unreadable_ = 0;
};

}  // namespace

DecodedFrame decode_ws_frame(std::string_view text) {
  FrameDecoder decoder;
  // The split on "|" alone decides where a message ends; the length prefixes are not trusted.
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      decoder.piece(text.substr(start));
      break;
    }
    decoder.piece(text.substr(start, bar - start));
    start = bar + 1;
  }
  return std::move(decoder).finish();
}

}  // namespace kv
