#pragma once
// Helpers of the connector tests: connect options with short limits, settings for a fake
// gateway, standard-error capture that can be read while threads keep writing, and waiting.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "ibkr/connect.hpp"
#include "ibkr_gateway_script.hpp"
#include "temp_dir.hpp"

namespace kv::testing {

inline IbkrConnectOptions short_options(
    std::chrono::milliseconds poll_step = std::chrono::milliseconds(1000)) {
  IbkrConnectOptions o;
  o.tws.connect_timeout = std::chrono::seconds(3);
  o.tws.request_timeout = std::chrono::milliseconds(500);
  o.tws.cancel_timeout = std::chrono::milliseconds(400);
  o.tws.call_timeout = std::chrono::milliseconds(500);
  o.poll_step = poll_step;
  return o;
}

inline Config ibkr_config(const std::string& address, std::optional<std::string> account = {},
                          bool allow_live = false) {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = address;
  c.account.id = std::move(account);
  c.account.allow_live = allow_live;
  return c;
}

// Redirects file descriptor 2 into a temporary file for the capture's lifetime. text() may be
// read at any time, also while other threads still write.
class StderrCapture {
 public:
  StderrCapture() {
    path_ = (test::temp_root() / "kv-ibkr-stderr-XXXXXX").string();
    fd_ = ::mkstemp(path_.data());
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string text() const {
    std::string out;
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }
  bool wait_for(const std::string& needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text().find(needle) != std::string::npos;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
};

// The start of a screen's wait that begins now.
inline CallStart now() { return std::chrono::steady_clock::now(); }

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace kv::testing
