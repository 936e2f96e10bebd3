#pragma once
// Framing and field coding of the TWS API socket: a 4-byte big-endian length, then text fields
// each followed by NUL. Everything read here is outside input: lengths are capped, numbers are
// parsed without exceptions, and a bad field marks the reader failed instead of throwing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/tws_types.hpp"

namespace kv::tws::wire {

inline constexpr std::size_t kMaxFrame = 0xFFFFFF;

// ---- numbers as text ----

// Shortest round-trip digits without an exponent ("150.25", "100", "0.5"); nullopt for NaN/inf.
std::optional<std::string> format_number(double value);
// Decimal integer with an optional '-'; nullopt when it is not one or does not fit 64 bits.
std::optional<int64_t> parse_int(std::string_view text);
// Plain and exponent forms, "Infinity"; values beyond the double range saturate. Empty is nullopt.
std::optional<double> parse_double(std::string_view text);

// ---- outgoing ----

class FieldWriter {
 public:
  FieldWriter& text(std::string_view value);
  FieldWriter& integer(int64_t value);
  FieldWriter& boolean(bool value);
  FieldWriter& number(double value);                 // plain double, always written
  FieldWriter& max_number(std::optional<double> v);  // empty when unset
  FieldWriter& empty();

  const std::vector<std::string>& fields() const { return fields_; }
  // The framed message, or an error when a text held a NUL or another byte outside printable
  // ASCII (TAB, LF and CR pass), or a number was not finite.
  TwsResult<std::string> frame() const;

 private:
  std::vector<std::string> fields_;
  std::optional<std::string> error_;
};

// Length prefix + payload, for texts already laid out (the version range of the handshake).
std::string frame_payload(std::string_view payload);

// ---- incoming ----

// Collects bytes from the socket and hands out whole frame payloads.
class FrameBuffer {
 public:
  enum class Next { Frame, NeedMore, Oversized };
  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // Frame: `payload` holds the next message (a zero-length frame gives an empty payload).
  // Oversized: the length prefix exceeds kMaxFrame; the stream cannot be trusted any more.
  Next next(std::string& payload);
  std::size_t buffered() const { return buffer_.size() - start_; }
  // Hands out the unconsumed bytes and empties the buffer.
  std::string take_all() {
    std::string rest = buffer_.substr(start_);
    buffer_.clear();
    start_ = 0;
    return rest;
  }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

// Splits a payload at the NULs; a final piece without NUL is kept as a field too.
std::vector<std::string_view> split_fields(std::string_view payload);

// Reads typed fields in order. The first problem (missing field, bad number) is kept and every
// later read returns a default, so decoders check ok() once at the end.
class FieldReader {
 public:
  explicit FieldReader(std::vector<std::string_view> fields) : fields_(std::move(fields)) {}

  std::string text();
  int64_t i64();
  int32_t i32();
  bool boolean();
  double number();                     // empty reads 0
  std::optional<double> max_number();  // empty or the max-double literal is unset
  std::optional<int32_t> max_int();    // empty or 2147483647 is unset
  std::optional<double> decimal();     // quantities: the unset spellings are nullopt
  void skip(std::size_t count = 1);
  // The field at `index` (counted from the first field), without reading it.
  std::optional<std::string_view> peek(std::size_t index) const {
    if (index >= fields_.size()) return std::nullopt;
    return fields_[index];
  }

  std::size_t remaining() const { return fields_.size() - pos_; }
  std::size_t position() const { return pos_; }
  bool ok() const { return !error_; }
  const std::optional<std::string>& error() const { return error_; }
  void fail(std::string why);

 private:
  std::optional<std::string_view> next(const char* what);

  std::vector<std::string_view> fields_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
};

}  // namespace kv::tws::wire
