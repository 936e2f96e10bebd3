/*
 * Opens a TCP session to a "host:port" address and runs the handshake until the server version,
 * the account list and the first valid order id have all arrived. One deadline, set from the
 * connect timeout, bounds name lookup's connect attempts and every read that follows. The hello
 * goes out first; the start request is sent only after an acceptable version reply. Any
 * non-warning error the gateway sends is kept and added to a later end-of-stream or timeout text.
 * On success the caller receives the socket and any bytes already read past the handshake.
 */
#include "ibkr/tws/handshake.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "ibkr/tws/messages.hpp"
#include "ibkr/tws/requests.hpp"
#include "ibkr/tws/tws_client.hpp"
#include "ibkr/tws/wire.hpp"

namespace kv::tws::detail {
namespace {

using Clock = std::chrono::steady_clock;

// "client id already in use": the gateway closes the connection right after it.
constexpr int32_t kClientIdInUse = 326;

// Yields the poll timeout in milliseconds, clamped to 0..2^30; once the deadline has passed it
// gives 0, so poll returns at once and reports a timeout.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

// Formats with one decimal, e.g. 2500 ms gives "2.5".
std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{:.1f}", static_cast<double>(d.count()) / 1000.0);
}

// Closes its descriptor on destruction unless release() has handed it out, so early returns never
// leak a socket.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Repeats send until every byte is written, because send may take only part; MSG_NOSIGNAL turns a
// closed peer into EPIPE instead of a signal.
TwsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET || errno == EPIPE) {
        return std::unexpected(TwsError{"connection reset during the handshake"});
      }
      return std::unexpected(
          TwsError{fmt::format("TWS handshake failed: {}", std::strerror(errno))});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Non-blocking connect bounded by the deadline; the socket is left blocking afterwards.
TwsResult<int> tcp_connect(const Endpoint& ep, std::string_view address, Clock::time_point deadline,
                           std::chrono::milliseconds limit) {
  addrinfo hints{};
  // AF_UNSPEC lets lookup return both IPv4 and IPv6 candidates, which the loop tries in order.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(ep.host.c_str(), ep.port.c_str(), &hints, &found);
  if (rc != 0) {
    return std::unexpected(
        TwsError{fmt::format("cannot resolve host {}: {}", ep.host, ::gai_strerror(rc))});
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

  // Holds the error of the last failed address; an empty result list leaves this text.
  std::string last_error = "no address to connect to";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    // A failed attempt's socket is closed by Fd when the loop continues to the next address.
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (fd.get() < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) < 0) {
      if (errno != EINPROGRESS) {
        err = errno;
      } else {
        // A non-blocking connect finishes when the socket becomes writable; SO_ERROR then gives
        // its outcome.
        pollfd p{fd.get(), POLLOUT, 0};
        int ready;
        do {
          ready = ::poll(&p, 1, ms_left(deadline));
        } while (ready < 0 && errno == EINTR);
        // A timeout ends the whole connect without trying further addresses, since they share the
        // deadline.
        if (ready == 0) {
          return std::unexpected(TwsError{
              fmt::format("No connection to {} within {} s", address, seconds_text(limit))});
        }
        socklen_t len = sizeof err;
        if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
          err = errno;
        }
      }
    }
    if (err != 0) {
      last_error = std::strerror(err);  // ECONNREFUSED reads "Connection refused"
      continue;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // TCP_NODELAY sends the small request frames without waiting to coalesce them.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd.release();
  }
  return std::unexpected(TwsError{last_error});
}

enum class ReadOutcome { Data, Eof, Reset, Timeout, Failed };

// Does at most one successful recv of up to 16 KiB per call; err is set only for Reset and Failed.
ReadOutcome read_some(int fd, wire::FrameBuffer& buffer, Clock::time_point deadline, int& err) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_left(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return ReadOutcome::Failed;
    }
    if (ready == 0) return ReadOutcome::Timeout;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      buffer.append(buf, static_cast<std::size_t>(n));
      return ReadOutcome::Data;
    }
    if (n == 0) return ReadOutcome::Eof;
    if (errno == EINTR) continue;
    err = errno;
    return errno == ECONNRESET ? ReadOutcome::Reset : ReadOutcome::Failed;
  }
}

}  // namespace

// Splits at the last colon, so "[::1]:7497" gives host "::1" and port "7497".
TwsResult<Endpoint> parse_address(std::string_view address) {
  auto bad = [&] {
    return std::unexpected(
        TwsError{fmt::format("invalid TWS address \"{}\": expected host:port", address)});
  };
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  // Brackets are stripped only when both are present; an unbracketed host containing a colon, such
  // as "::1:7497", is refused.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad();
  }
  // Capping the port at five digits keeps the parse from overflowing before the 1..65535 range
  // check.
  if (host.empty() || port.empty() || port.size() > 5) return bad();
  for (char c : port) {
    if (c < '0' || c > '9') return bad();
  }
  auto n = wire::parse_int(port);
  if (!n || *n < 1 || *n > 65535) return bad();
  // Spaces, control characters and DEL are refused in the host.
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return bad();
  }
  return Endpoint{std::string(host), std::string(port)};
}

TwsResult<Handshake> open_session(std::string_view address, int32_t client_id,
                                  const TwsSettings& settings) {
  auto endpoint = parse_address(address);
  if (!endpoint) return std::unexpected(endpoint.error());
  // The single deadline shared by connect and all handshake reads.
  auto deadline = Clock::now() + settings.connect_timeout;
  auto connected = tcp_connect(*endpoint, address, deadline, settings.connect_timeout);
  if (!connected) return std::unexpected(connected.error());
  Fd fd(*connected);

  if (auto sent = write_all(fd.get(), requests::hello()); !sent) {
    return std::unexpected(sent.error());
  }

  Handshake hs;
  wire::FrameBuffer buffer;
  bool have_version = false;
  bool have_accounts = false;
  bool have_id = false;
  std::optional<TwsNotice> gateway_error;

  // The three replies may come in any order after the version; the loop ends only when all are
  // seen.
  while (!(have_version && have_accounts && have_id)) {
    std::string payload;
    auto next = buffer.next(payload);
    if (next == wire::FrameBuffer::Next::Oversized) {
      return std::unexpected(TwsError{"TWS handshake failed: frame longer than 16 MiB"});
    }
    if (next == wire::FrameBuffer::Next::NeedMore) {
      int err = 0;
      // On Data the loop goes back to try extracting a frame from the grown buffer.
      switch (read_some(fd.get(), buffer, deadline, err)) {
        case ReadOutcome::Data:
          continue;
        case ReadOutcome::Eof: {
          std::string text =
              "failed to fill whole buffer: TWS closed the connection during the handshake";
          // The kept gateway error tells the user why the connection closed.
          if (gateway_error) {
            text += fmt::format(" (TWS error {}: {})", gateway_error->code, gateway_error->message);
          }
          return std::unexpected(TwsError{std::move(text)});
        }
        case ReadOutcome::Reset:
          return std::unexpected(TwsError{"connection reset during the handshake"});
        case ReadOutcome::Timeout: {
          std::string text = fmt::format("TWS handshake not finished within {} s",
                                         seconds_text(settings.connect_timeout));
          if (gateway_error) {
            text += fmt::format(" (TWS error {}: {})", gateway_error->code, gateway_error->message);
          }
          return std::unexpected(TwsError{std::move(text)});
        }
        case ReadOutcome::Failed:
          return std::unexpected(
              TwsError{fmt::format("TWS handshake failed: {}", std::strerror(err))});
      }
    }
    auto fields = wire::split_fields(payload);
    if (!have_version) {
      // Anything before the two-field version reply is passed over.
      if (fields.size() != 2) continue;
      auto version = wire::parse_int(fields[0]);
      if (!version) {
        return std::unexpected(TwsError{"TWS handshake failed: unreadable server version"});
      }
      if (*version < 0) {
        return std::unexpected(TwsError{fmt::format(
            "TWS asked to reconnect to {}, which this client does not support", fields[1])});
      }
      if (*version < kServerVersion) {
        return std::unexpected(TwsError{
            fmt::format("TWS/IB Gateway too old (server version {}, need ≥ {}, i.e. TWS 10.19+)",
                        *version, kServerVersion)});
      }
      if (*version > kServerVersion) {
        return std::unexpected(TwsError{
            fmt::format("TWS answered server version {}, outside the offered range v100..{}",
                        *version, kServerVersion)});
      }
      hs.server_version = static_cast<int>(*version);
      hs.connection_time = std::string(fields[1]);
      have_version = true;
      // The start request depends on the negotiated version, so it is framed and sent only after
      // the version is accepted.
      auto start = requests::start_api(client_id).frame();
      if (!start) return std::unexpected(start.error());
      if (auto sent = write_all(fd.get(), *start); !sent) return std::unexpected(sent.error());
      continue;
    }
    // Frames that are empty, have a non-numeric id, or carry any other message id are skipped.
    if (fields.empty()) continue;
    auto id = wire::parse_int(fields[0]);
    if (!id) continue;
    // The reader sees only the fields after the message id.
    wire::FieldReader reader(std::vector<std::string_view>(fields.begin() + 1, fields.end()));
    if (*id == messages::kErrMsg) {
      auto notice = messages::err_msg(reader);
      // Returning at once avoids waiting out the deadline for a socket the gateway is about to
      // close.
      if (notice && notice->code == kClientIdInUse) {
        // The gateway drops the session after this; do not wait for it to close the socket.
        return std::unexpected(TwsError{
            fmt::format("failed to fill whole buffer: TWS refused the session (TWS error {}: {})",
                        notice->code, notice->message)});
      }
      // Warnings are ignored; a later non-warning error replaces an earlier one.
      if (notice && !notice->is_warning()) gateway_error = *notice;
    } else if (*id == messages::kManagedAccts) {
      auto accounts = messages::managed_accounts(reader);
      if (!accounts)
        return std::unexpected(TwsError{"TWS handshake failed: " + accounts.error().text});
      hs.accounts = std::move(*accounts);
      have_accounts = true;
    } else if (*id == messages::kNextValidId) {
      auto next_id = messages::next_valid_id(reader);
      if (!next_id)
        return std::unexpected(TwsError{"TWS handshake failed: " + next_id.error().text});
      hs.next_valid_id = *next_id;
      have_id = true;
    }
  }

  // Keep whatever arrived behind the handshake (whole or partial frames) for the reader thread.
  hs.leftover = buffer.take_all();
  // Releasing stops Fd from closing the socket when it leaves scope, so ownership passes to the
  // caller.
  hs.fd = fd.release();
  return hs;
}

}  // namespace kv::tws::detail
