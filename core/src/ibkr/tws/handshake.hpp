#pragma once
// Opening the socket and the handshake up to the account list and the first order id, on the
// connecting thread, with one deadline for all of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/tws_types.hpp"

namespace kv::tws::detail {

struct Endpoint {
  std::string host;
  std::string port;
};

// "host:port" (IPv6 hosts in brackets); refuses anything else with a readable text.
TwsResult<Endpoint> parse_address(std::string_view address);

struct Handshake {
  int fd = -1;  // owned by the caller from here on
  int server_version = 0;
  std::string connection_time;
  std::vector<std::string> accounts;
  int32_t next_valid_id = 0;
  std::string leftover;  // bytes already read past the handshake
};

TwsResult<Handshake> open_session(std::string_view address, int32_t client_id,
                                  const TwsSettings& settings);

}  // namespace kv::tws::detail
