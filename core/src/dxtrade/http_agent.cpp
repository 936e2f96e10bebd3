#include "dxtrade/http_agent.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace kv {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// At s[i]: the length of a valid UTF-8 sequence (positive), or minus the length of the maximal
// ill-formed prefix, which becomes one U+FFFD.
long utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return -static_cast<long>(k);
    unsigned char want_lo = k == 1 ? lo : 0x80, want_hi = k == 1 ? hi : 0xBF;
    if (b(i + k) < want_lo || b(i + k) > want_hi) return -static_cast<long>(k);
  }
  return static_cast<long>(n);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    long n = utf8_sequence(s, i);
    if (n < 0) {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

struct Transfer {
  std::string body;
  bool too_big = false;
  HeaderPairs headers;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > kMaxReplyBodyBytes) {
    t->too_big = true;
    return 0;  // stops the transfer with a write error; the status stays readable
  }
  t->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new reply (redirect hop or 100-continue) starts
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

bool same_origin(const std::optional<UrlParts>& a, const std::optional<UrlParts>& b) {
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

// Splits a Cookie header value ("a=1; b=2") back into pairs.
std::vector<std::pair<std::string, std::string>> cookie_pairs(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!value.empty()) {
    auto sep = value.find("; ");
    std::string_view item = value.substr(0, sep);
    value = sep == std::string_view::npos ? std::string_view{} : value.substr(sep + 2);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  return out;
}

// The attempts libcurl makes at one request.
struct Attempts {
  int count = 0;
  bool repeated = false;  // a second attempt was asked for and refused
};

int on_attempt(void* user, char*, char*, int, int) {
  auto* a = static_cast<Attempts*>(user);
  if (++a->count == 1) return CURL_PREREQFUNC_OK;
  a->repeated = true;
  return CURL_PREREQFUNC_ABORT;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::vector<std::string> HttpReply::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) out.push_back(v);
  return out;
}

std::expected<std::string, std::string> HttpReply::text() const {
  if (body_too_big) return std::unexpected(std::string("response too big for into_string"));
  return lossy_utf8(body);
}

std::string HttpError::text() const {
  if (reply) return fmt::format("{}: status code {}", reply->url, reply->status);
  return transport;
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' ||
                      c == '~';  // ASCII only, whatever the locale
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> redirect_refusal(long status, std::string_view from, std::string_view to,
                                            std::string_view first, bool carries_body) {
  auto here = split_url(from);
  auto there = split_url(to);
  // Nothing that was sent over TLS goes on in clear text, whatever the method.
  if (here && there && here->scheme == "https" && there->scheme == "http")
    return fmt::format("Redirect refused: {} from {} leads from https to plain http ({})", status,
                       from, to);
  // The body (the login's password among others) never leaves the origin it was meant for.
  if (carries_body && !same_origin(split_url(first), there))
    return fmt::format(
        "Redirect refused: {} from {} to another origin ({}) would re-send the request body",
        status, from, to);
  return std::nullopt;
}

std::optional<std::string> check_header_value(std::string_view name, std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return fmt::format("header {} holds a control character; request not sent", name);
  }
  return std::nullopt;
}

namespace {

// Adds the PEM root of `pem` (a std::string) to the trust store of the transfer's TLS context.
CURLcode add_extra_root(CURL*, void* ssl_ctx, void* pem) {
  const auto& text = *static_cast<const std::string*>(pem);
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return CURLE_SSL_CERTPROBLEM;
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!root) return CURLE_SSL_CERTPROBLEM;
  const int added =
      X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), root);
  X509_free(root);
  return added == 1 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// The sockets of a handle's connections, open or kept for reuse.
using Sockets = std::vector<curl_socket_t>;

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t fd =
      socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) static_cast<Sockets*>(user)->push_back(fd);
  return fd;
}

int close_socket(void* user, curl_socket_t fd) {
  std::erase(*static_cast<Sockets*>(user), fd);
  return close(fd);
}

// Whether a connection kept for reuse has something to read. An idle HTTP/1.1 connection has
// nothing to say unless its server is closing it; libcurl takes a TLS close alert waiting there
// for a live connection and sends on it.
bool idle_connection_closing(const Sockets& sockets) {
  for (const curl_socket_t fd : sockets) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && p.revents != 0) return true;
  }
  return false;
}

}  // namespace

struct HttpAgent::Impl {
  CURL* curl = nullptr;
  HttpAgentOptions options;
  AgentCookieStore store;
  char errbuf[CURL_ERROR_SIZE] = {};
  Sockets sockets;  // outlives the handle: libcurl closes its connections through it

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  // One request-reply exchange without following redirects.
  // `time_limit` zero: no overall limit. `once`: the request must not be sent twice.
  std::expected<std::pair<HttpReply, std::string>, HttpError> exchange(
      const std::string& method, const std::string& url, const HeaderPairs& headers, BodyKind kind,
      const std::string& body, std::chrono::milliseconds time_limit, bool once) {
    curl_easy_reset(curl);  // keeps the connection pool
    auto setl = [&](CURLoption o, long v) { curl_easy_setopt(curl, o, v); };
    auto sets = [&](CURLoption o, const char* v) { curl_easy_setopt(curl, o, v); };
    Transfer t;
    setl(CURLOPT_NOSIGNAL, 1L);
    sets(CURLOPT_PROTOCOLS_STR, "http,https");
    sets(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setl(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    sets(CURLOPT_PROXY, "");  // environment proxies are never used
    sets(CURLOPT_NOPROXY, "*");
    sets(CURLOPT_USERAGENT, std::string(kDxUserAgent).c_str());
    setl(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    setl(CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    setl(CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, see send()
    sets(CURLOPT_ACCEPT_ENCODING, "gzip");
    setl(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    setl(CURLOPT_SSL_VERIFYPEER, 1L);
    setl(CURLOPT_SSL_VERIFYHOST, 2L);
    // The roots come from the system bundle alone (the certificate folder holds the same ones):
    // libcurl then reads them once for this handle instead of at every TLS handshake. A libcurl
    // built with a folder and no bundle keeps its folder, or it would trust nothing.
    char* bundle = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle && *bundle)
      curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (!options.extra_ca_pem.empty()) {
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, +add_extra_root);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &options.extra_ca_pem);
    }
    setl(CURLOPT_MAXCONNECTS, 100L);
    // libcurl sends a request again on a new connection when a reused one ends before any reply
    // byte, body and all: a server that acted and then dropped the connection would act twice.
    // Every attempt passes the pre-request callback once its connection is ready, so a second
    // call is such a repetition and is stopped there, before a byte of it goes out. The request
    // still rides the open connection: a new one would cost a TLS handshake for every order.
    Attempts attempts;
    if (once) {
      curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, +on_attempt);
      curl_easy_setopt(curl, CURLOPT_PREREQDATA, &attempts);
      if (idle_connection_closing(sockets)) {
        // Sent on a connection its server is closing, the request would fail as one that may
        // have acted; it takes a new one, and connections idle for a second or more are let go.
        setl(CURLOPT_FRESH_CONNECT, 1L);
        setl(CURLOPT_MAXAGE_CONN, 0L);
      }
    }
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, +open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, +close_socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &sockets);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    sets(CURLOPT_URL, url.c_str());
    errbuf[0] = 0;

    bool has_content_type = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
      return iequals(h.first, "Content-Type");
    });
    bool sends_body = kind != BodyKind::None || method == "POST";
    if (method == "GET") {
      setl(CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
      setl(CURLOPT_POST, 1L);
    } else {
      sets(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (sends_body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      sets(CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    for (const auto& [name, value] : headers)
      add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
    if (sends_body && !has_content_type)
      add(kind == BodyKind::Json ? "Content-Type: application/json" : "Content-Type:");
    add("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(list);
    if (rc != CURLE_OK && attempts.repeated) {
      // The first attempt was sent, or begun, on a connection that ended without a byte of
      // reply. A server that closed a stale connection unread and one that acted and then closed
      // look the same from here, so it may have acted.
      HttpError failed;
      failed.transport = "Empty reply from server";
      failed.closed = true;
      failed.unanswered = true;
      return std::unexpected(std::move(failed));
    }
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.too_big)) {
      HttpError failed;
      failed.transport = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      long sent = 0;   // bytes of the request written; none when the connection never came up
      long heard = 0;  // bytes of reply headers received
      const bool went_out =
          curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
      // Once the request went out, a reply that was cut off or cannot be read (a head line
      // without a colon, no HTTP at all, a body that is not the encoding its head names, a head
      // too long) leaves the outcome as unknown as none at all: the server had the whole request
      // and may have acted (a 200 head says it did). Only a failure while sending says it had not.
      failed.closed = went_out && rc != CURLE_SEND_ERROR && rc != CURLE_OPERATION_TIMEDOUT;
      failed.cut = failed.closed &&
                   curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &heard) == CURLE_OK && heard > 0;
      failed.unanswered = (went_out && rc == CURLE_OPERATION_TIMEDOUT) || failed.closed;
      return std::unexpected(std::move(failed));
    }
    HttpReply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.url = url;
    reply.headers = std::move(t.headers);
    reply.body = std::move(t.body);
    reply.body_too_big = t.too_big;
    std::string next;
    char* redirect = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
      next = redirect;
    return std::pair{std::move(reply), std::move(next)};
  }
};

HttpAgent::HttpAgent(HttpAgentOptions options) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->curl = curl_easy_init();
  impl_->options = options;
}

HttpAgent::~HttpAgent() = default;

void HttpAgent::set_request_timeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  impl_->options.request_timeout = limit;
}

HttpResult HttpAgent::send(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (auto bad = check_header_value(name, value)) return std::unexpected(HttpError{{}, *bad});

  std::lock_guard lock(mutex_);
  if (!impl_->curl) return std::unexpected(HttpError{{}, "HTTP client could not be created"});

  std::string method = request.method;
  std::string url = request.url;
  std::string body = request.body;
  BodyKind kind = request.body_kind;
  HeaderPairs headers = request.headers;
  const auto first_origin = split_url(url);
  using Clock = std::chrono::steady_clock;
  const auto limit = impl_->options.request_timeout;
  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limit.count() > 0) deadline = start + limit;
  if (request.deadline && (!deadline || *request.deadline < *deadline)) deadline = request.deadline;

  for (int hop = 0;; ++hop) {
    auto here = split_url(url);
    if (!here) return std::unexpected(HttpError{{}, fmt::format("URL rejected: {}", url)});
    std::chrono::milliseconds time_left{0};
    if (deadline) {
      const auto now = Clock::now();
      time_left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
      if (time_left.count() <= 0) {
        if (hop == 0)
          return std::unexpected(
              HttpError{{}, "Request timed out before it was sent: the operation's time ran out"});
        return std::unexpected(HttpError{
            {},
            fmt::format("Request timed out after {} milliseconds (redirects included)",
                        std::chrono::ceil<std::chrono::milliseconds>(now - start).count())});
      }
    }

    // One Cookie line: the agent's own store, overridden by the connector's jar.
    HeaderPairs wire;
    auto cookies = impl_->store.matching(*here);
    bool has_cookie_entry = false;
    for (const auto& h : headers) {
      if (!iequals(h.first, "Cookie")) {
        wire.push_back(h);
        continue;
      }
      has_cookie_entry = true;
      for (auto& [name, value] : cookie_pairs(h.second)) {
        auto it = std::find_if(cookies.begin(), cookies.end(),
                               [&](const auto& c) { return c.first == name; });
        if (it != cookies.end())
          it->second = value;
        else
          cookies.emplace_back(name, value);
      }
      std::string line;
      for (const auto& [name, value] : cookies) {
        if (!line.empty()) line += "; ";
        line += name + "=" + value;
      }
      wire.emplace_back(h.first, line);
    }
    if (!has_cookie_entry && !cookies.empty()) {
      std::string line;
      for (const auto& [name, value] : cookies) {
        if (!line.empty()) line += "; ";
        line += name + "=" + value;
      }
      wire.insert(wire.begin(), {"Cookie", line});
    }
    for (const auto& [name, value] : wire)
      if (auto bad = check_header_value(name, value)) return std::unexpected(HttpError{{}, *bad});

    auto got = impl_->exchange(method, url, wire, kind, body, time_left, !request.follow_redirects);
    if (!got) return std::unexpected(std::move(got.error()));
    auto& [reply, next] = *got;
    for (const auto& v : reply.header_values("set-cookie")) impl_->store.store(*here, v);

    const long s = reply.status;
    if (!request.follow_redirects && s >= 300 && s < 400) {
      // Named as the server sent it; a reply without a target is no answer either.
      const auto location = reply.header_values("location");
      const std::string target = !location.empty() ? location.front()
                                 : !next.empty()   ? next
                                                   : std::string("nowhere");
      return std::unexpected(
          HttpError{{}, fmt::format("HTTP {} redirect to {} (not followed)", s, target)});
    }
    bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !next.empty();
    if (!redirect) {
      if (s >= 400) return std::unexpected(HttpError{std::move(reply), {}});
      return std::move(reply);
    }
    if (hop + 1 > impl_->options.max_redirects)
      return std::unexpected(HttpError{
          {}, fmt::format("Maximum ({}) redirects followed", impl_->options.max_redirects)});
    if (s == 303 || ((s == 301 || s == 302) && method == "POST")) {
      method = "GET";
      kind = BodyKind::None;
      body.clear();
    }
    const bool carries_body = kind != BodyKind::None || method == "POST" || !body.empty();
    if (auto refused = redirect_refusal(s, url, next, request.url, carries_body))
      return std::unexpected(HttpError{{}, std::move(*refused)});
    const bool cross_origin = !same_origin(first_origin, split_url(next));
    // The jar and the anti-forgery token belong to the first origin only.
    if (cross_origin) {
      std::erase_if(headers, [](const auto& h) {
        return iequals(h.first, "Cookie") || iequals(h.first, "X-CSRF-Token");
      });
    }
    url = std::move(next);
  }
}

}  // namespace kv
