/*
 * Codes numbers as text and frames the TWS socket's messages in both directions. Outgoing,
 * FieldWriter turns each field into text and keeps only the first problem it meets; frame() then
 * ends every field with a NUL and puts the big-endian length in front through frame_payload.
 * Incoming, FrameBuffer cuts whole payloads out of the appended bytes, split_fields cuts a payload
 * at its NULs, and FieldReader converts the fields in order. A failed read keeps the reader's
 * first error, and every later read returns a default. The gateway's "unset" spellings become
 * nullopt through is_unset_literal and the literal checks in decimal().
 */
#include "ibkr/tws/wire.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv::tws::wire {
namespace {

// The gateway writes "unset" doubles as Double.MAX_VALUE, sometimes rounded to 10 digits
// (1.797693135e+308, which is beyond the range and saturates): anything this large is unset.
constexpr double kUnsetThreshold = 1.7976931348e308;

// NaN never leaves the client: it reads as unset too.
bool is_unset_literal(double v) {
  // parse_double turns an overflowing literal such as "1.797693135e+308" into DBL_MAX, which
  // passes this threshold. Infinity is excluded, so an explicit "Infinity" stays a value.
  return std::isnan(v) || (!std::isinf(v) && std::fabs(v) >= kUnsetThreshold);
}

// The text for an error message: bytes outside printable ASCII shown as '?'.
std::string printable(std::string_view value) {
  std::string out;
  // Only the first 40 bytes are shown, so a huge field cannot swell the error text.
  for (char ch : value.substr(0, 40)) {
    auto c = static_cast<unsigned char>(ch);
    out.push_back(c >= 0x20 && c <= 0x7E ? ch : '?');
  }
  return out;
}

}  // namespace

std::optional<std::string> format_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0.0) return std::string("0");  // also folds -0
  // Fixed notation of the extremes (about 309 integer digits near DBL_MAX, or a few hundred
  // fraction digits for the smallest subnormals) fits in this buffer.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buf, end);
}

std::optional<int64_t> parse_int(std::string_view text) {
  // from_chars takes no leading '+', so it is stripped here. "+42" gives 42, and "+-42" is
  // refused.
  if (text.starts_with("+")) {
    text.remove_prefix(1);
    if (text.starts_with("-")) return std::nullopt;  // one sign only
  }
  if (text.empty()) return std::nullopt;
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Trailing text ("12abc", "1.5") fails the end check, and a value beyond 64 bits fails through
  // ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = text;
  // The sign is removed because from_chars accepts no '+'. It is applied again on return.
  if (body.front() == '-' || body.front() == '+') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == "Infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // A second sign ("--5", "+-5") or a lone sign is refused.
  if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  double out = 0.0;
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::general);
  if (ptr != body.data() + body.size()) return std::nullopt;
  // from_chars still moves ptr over the whole pattern on out-of-range, so this branch is reached
  // only for fully consumed text.
  if (ec == std::errc::result_out_of_range) {
    // Decide overflow from underflow by the decimal exponent's sign.
    auto e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    // "1e400" and "1e+400" become DBL_MAX, while "1e-400" becomes 0.0.
    out = tiny ? 0.0 : DBL_MAX;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -out : out;
}

// ---- FieldWriter ----

FieldWriter& FieldWriter::text(std::string_view value) {
  // A NUL would shift every later field; other bytes outside printable ASCII (plus TAB, LF, CR)
  // are refused by the gateway's own parser, which may drop the whole session over them.
  if (!error_) {
    // Checking stops after the first error, but the field is still appended below, so field
    // positions stay aligned; frame() reports the error.
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if (c == 0) {
        error_ = "text field contains a NUL character";
        break;
      }
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c > 0x7E) {
        error_ = fmt::format(
            "text field \"{}\" contains a character TWS does not accept (byte 0x{:02X})",
            printable(value), c);
        break;
      }
    }
  }
  fields_.emplace_back(value);
  return *this;
}

FieldWriter& FieldWriter::integer(int64_t value) {
  fields_.push_back(fmt::format("{}", value));
  return *this;
}

FieldWriter& FieldWriter::boolean(bool value) {
  fields_.emplace_back(value ? "1" : "0");
  return *this;
}

FieldWriter& FieldWriter::number(double value) {
  auto text = format_number(value);
  if (!text) {
    if (!error_) error_ = "number is not finite";
    // An empty placeholder keeps the field count, and frame() fails anyway because error_ is set.
    fields_.emplace_back();
  } else {
    fields_.push_back(std::move(*text));
  }
  return *this;
}

FieldWriter& FieldWriter::max_number(std::optional<double> v) {
  // nullopt goes out as an empty field. A present non-finite value still fails through number().
  if (!v) return empty();
  return number(*v);
}

FieldWriter& FieldWriter::empty() {
  fields_.emplace_back();
  return *this;
}

TwsResult<std::string> FieldWriter::frame() const {
  if (error_) return std::unexpected(TwsError{*error_});
  std::string payload;
  for (const auto& f : fields_) {
    payload += f;
    payload.push_back('\0');
  }
  // The limit applies to the payload without the 4-byte prefix, the same limit FrameBuffer::next
  // enforces on reading.
  if (payload.size() > kMaxFrame) return std::unexpected(TwsError{"request too large"});
  return frame_payload(payload);
}

std::string frame_payload(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  // A 300-byte payload gives the prefix bytes 00 00 01 2C.
  auto n = static_cast<uint32_t>(payload.size());
  out.push_back(static_cast<char>((n >> 24) & 0xFF));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
  out.append(payload);
  return out;
}

// ---- FrameBuffer ----

FrameBuffer::Next FrameBuffer::next(std::string& payload) {
  if (buffered() < 4) return Next::NeedMore;
  // The bytes are read as unsigned so a byte of 0x80 or more is not sign-extended into the length.
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  // The prefix is refused before any body is awaited, so a corrupt length cannot make the reader
  // wait for gigabytes.
  if (n > kMaxFrame) return Next::Oversized;
  if (buffered() < 4 + std::size_t{n}) return Next::NeedMore;
  payload.assign(buffer_, start_ + 4, n);
  start_ += 4 + n;
  // Compact once the consumed part dominates, so the buffer does not grow without bound.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  } else if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Next::Frame;
}

std::vector<std::string_view> split_fields(std::string_view payload) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // A trailing NUL adds no empty last field: "a\0b\0" gives ["a","b"], "a\0\0" gives ["a",""], and
  // an empty payload gives no fields.
  while (pos < payload.size()) {
    auto nul = payload.find('\0', pos);
    if (nul == std::string_view::npos) {
      out.push_back(payload.substr(pos));
      break;
    }
    out.push_back(payload.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return out;
}

// ---- FieldReader ----

void FieldReader::fail(std::string why) {
  // Only the first failure is kept, since later failures usually follow from it.
  if (!error_) error_ = std::move(why);
}

std::optional<std::string_view> FieldReader::next(const char* what) {
  if (error_) return std::nullopt;
  if (pos_ >= fields_.size()) {
    // pos_ counts from 0, so the message names fields from 1.
    fail(fmt::format("message ends before field {} ({})", pos_ + 1, what));
    return std::nullopt;
  }
  return fields_[pos_++];
}

std::string FieldReader::text() {
  auto f = next("text");
  return f ? std::string(*f) : std::string();
}

int64_t FieldReader::i64() {
  auto f = next("integer");
  // An empty integer field reads 0 without failing.
  if (!f || f->empty()) return 0;
  auto v = parse_int(*f);
  if (!v) {
    // pos_ was already advanced by next(), so here it equals the 1-based number of the bad field.
    fail(fmt::format("field {} is not an integer", pos_));
    return 0;
  }
  return *v;
}

int32_t FieldReader::i32() {
  int64_t v = i64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    fail(fmt::format("field {} is out of the 32-bit range", pos_));
    return 0;
  }
  return static_cast<int32_t>(v);
}

// Any nonzero value, such as "2", reads true.
bool FieldReader::boolean() { return i64() != 0; }

double FieldReader::number() {
  auto f = next("number");
  if (!f || f->empty()) return 0.0;
  auto v = parse_double(*f);
  if (!v) {
    fail(fmt::format("field {} is not a number", pos_));
    return 0.0;
  }
  // A NaN literal reads 0 rather than failing.
  return std::isnan(*v) ? 0.0 : *v;
}

std::optional<double> FieldReader::max_number() {
  auto f = next("number");
  if (!f || f->empty()) return std::nullopt;
  auto v = parse_double(*f);
  if (!v) {
    fail(fmt::format("field {} is not a number", pos_));
    return std::nullopt;
  }
  if (is_unset_literal(*v)) return std::nullopt;
  return v;
}

std::optional<int32_t> FieldReader::max_int() {
  auto f = next("integer");
  if (!f || f->empty()) return std::nullopt;
  auto v = parse_int(*f);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    fail(fmt::format("field {} is not a 32-bit integer", pos_));
    return std::nullopt;
  }
  // The int32 maximum is the unset marker, so it reads as nullopt.
  if (*v == std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<double> FieldReader::decimal() {
  auto f = next("decimal");
  if (!f || f->empty()) return std::nullopt;
  // The int32 and int64 maxima are matched as text before parsing; other unset spellings are
  // caught by is_unset_literal below.
  if (*f == "2147483647" || *f == "9223372036854775807") return std::nullopt;
  auto v = parse_double(*f);
  // Unlike number(), a NaN here fails the reader.
  if (!v || std::isnan(*v)) {
    fail(fmt::format("field {} is not a decimal", pos_));
    return std::nullopt;
  }
  if (is_unset_literal(*v)) return std::nullopt;
  return v;
}

void FieldReader::skip(std::size_t count) {
  // Each skip goes through next(), so skipping past the end fails the reader.
  for (std::size_t i = 0; i < count; ++i) next("skipped");
}

}  // namespace kv::tws::wire
